// The template pack: a built-in companion turned into a real pack (a PNG sheet and its
// manifest) that the user saves, redraws and imports again.
import type { CompanionAnimation, CompanionDefinition, Picture } from "./definition";

export interface TemplatePack {
  sheet: number[];
  manifest: string;
}

type FrameRef = number | string;

/** Runs of three or more consecutive numbers become "a-b"; shorter runs stay numbers. */
export function compressFrameRefs(numbers: readonly number[]): FrameRef[] {
  const out: FrameRef[] = [];
  let i = 0;
  while (i < numbers.length) {
    let j = i;
    while (j + 1 < numbers.length && numbers[j + 1] === numbers[j]! + 1) j++;
    if (j - i >= 2) {
      out.push(`${numbers[i]}-${numbers[j]}`);
    } else {
      for (let k = i; k <= j; k++) out.push(numbers[k]!);
    }
    i = j + 1;
  }
  return out;
}

function animationsInOrder(definition: CompanionDefinition): [string, CompanionAnimation][] {
  const out: [string, CompanionAnimation][] = [];
  for (const [name, animation] of Object.entries(definition.animations)) {
    if (animation !== undefined) out.push([name, animation]);
  }
  for (const [name, animation] of Object.entries(definition.moods)) {
    if (animation !== undefined) out.push([name, animation]);
  }
  return out;
}

/** Numbers the distinct pictures in order of first use and builds the manifest's animations. */
export function templateLayout(definition: CompanionDefinition): {
  pictures: Picture[];
  animations: Record<string, Record<string, unknown>>;
} {
  const pictures: Picture[] = [];
  const numbers = new Map<string, number>();
  const number = (picture: Picture) => {
    const key = picture.join("\n");
    let n = numbers.get(key);
    if (n === undefined) {
      n = pictures.length;
      numbers.set(key, n);
      pictures.push(picture);
    }
    return n;
  };
  const animations: Record<string, Record<string, unknown>> = {};
  for (const [name, animation] of animationsInOrder(definition)) {
    const intro = (animation.intro ?? []).map(number);
    const frames = animation.frames.map(number);
    const scenes = animation.scenes?.map((scene) => scene.map(number));
    const spec: Record<string, unknown> = { fps: animation.fps };
    if (intro.length > 0) spec.intro = compressFrameRefs(intro);
    spec.frames = compressFrameRefs(frames);
    if (scenes !== undefined) spec.scenes = scenes.map(compressFrameRefs);
    animations[name] = spec;
  }
  return { pictures, animations };
}

export function buildTemplatePack(
  definition: CompanionDefinition,
  name: string,
  doc: Document = document,
): TemplatePack {
  const { pictures, animations } = templateLayout(definition);
  const { width, height } = definition;
  const columns = Math.max(1, Math.min(16, pictures.length));
  const canvas = doc.createElement("canvas");
  canvas.width = columns * width;
  canvas.height = Math.ceil(pictures.length / columns) * height;
  const context = canvas.getContext("2d");
  if (context === null) throw new Error("no PNG");
  context.fillStyle = "#000";
  pictures.forEach((picture, i) => {
    const left = (i % columns) * width;
    const top = Math.floor(i / columns) * height;
    picture.forEach((row, y) => {
      for (let x = 0; x < row.length; x++) {
        if (row[x] !== ".") context.fillRect(left + x, top + y, 1, 1);
      }
    });
  });
  const url = canvas.toDataURL("image/png");
  const prefix = "data:image/png;base64,";
  if (!url.startsWith(prefix)) throw new Error("no PNG");
  const binary = atob(url.slice(prefix.length));
  const sheet = Array.from(binary, (char) => char.charCodeAt(0));
  const manifest = {
    name,
    sheet: "sheet.png",
    frameWidth: width,
    frameHeight: height,
    colors: "tint",
    animations,
  };
  return { sheet, manifest: JSON.stringify(manifest, null, 2) };
}
