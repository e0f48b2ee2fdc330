// The four companions that ship with the notch, drawn in code from small pixel stamps: a body,
// then eyes, limbs, mouth, head parts and symbols placed by a pose. Every picture is 24 x 16,
// tinted (only "#"), every animation at 8 pictures per second.
import type { CompanionAnimation, CompanionDefinition, Picture } from "./definition";

export const WIDTH = 24;
export const HEIGHT = 16;
const FPS = 8;

export interface Stamp {
  rows: readonly string[];
  x: number;
  y: number;
}

/** Paints stamps in order: "#" sets a pixel, "o" clears it, anything else leaves it alone. */
export function composeFrame(width: number, height: number, stamps: readonly Stamp[]): Picture {
  const grid = Array.from({ length: height }, () => Array<string>(width).fill("."));
  for (const { rows, x, y } of stamps) {
    rows.forEach((row, r) => {
      for (let c = 0; c < row.length; c++) {
        const px = x + c;
        const py = y + r;
        if (px < 0 || py < 0 || px >= width || py >= height) continue;
        const line = grid[py]!;
        if (row[c] === "#") line[px] = "#";
        else if (row[c] === "o") line[px] = ".";
      }
    });
  }
  return grid.map((row) => row.join(""));
}

const at = (rows: readonly string[], x: number, y: number): Stamp => ({ rows, x, y });

/** Falling one-pixel particles (confetti): the same ones at every load. */
export function fallingParticles(width: number, count: number, frames: number): Stamp[][] {
  let state = 7;
  const draw = () => {
    // In 32-bit integers: the product in floating point passes 2^53 and loses its low bits.
    state = ((Math.imul(state, 1103515245) + 12345) >>> 0) % 2147483648;
    return state / 2147483648;
  };
  const particles = Array.from({ length: count }, () => {
    const x = Math.floor(draw() * width);
    const y = -Math.floor(draw() * 8);
    const drift = draw() < 0.5 ? -1 : 1;
    return { x, y, drift };
  });
  return Array.from({ length: frames }, (_, t) =>
    particles.map((p) => at(["#"], t % 4 === 2 || t % 4 === 3 ? p.x + p.drift : p.x, p.y + 2 * t)),
  );
}

// ---- Symbols ----------------------------------------------------------------------------------
const Z = ["###", ".#.", "###"];
const NOTE = [".##", ".#.", "##."];
const HEART = ["#.#", "###", ".#."];
const QUESTION = ["##.", "..#", ".#.", "...", ".#."];
const BANG = ["#", "#", "#", ".", "#"];
const ARCS_R = ["#..", ".#.", ".#.", "#.."].map((r) => r);
const ARCS_L = ["..#", ".#.", ".#.", "..#"];
const BALL = ["##", "##"];
const KEYS = ["#.#.#.#.#.#.#.#"];
const SPEED = ["###.", "....", ".###"];
const STAR = [".#.", "###", ".#."];
const SPARK = ["#.#", ".#.", "#.#"];
const DUST = ["#.", ".#"];
const GROUND = ["########################"];
const BUTTERFLY = ["#.#", ".#."];

export type Eyes = "open" | "half" | "closed" | "happy" | "cross" | "none";

export interface Pose {
  dx?: number;
  dy?: number;
  eyes?: Eyes;
  look?: [number, number];
  limbs?: number;
  mouth?: boolean;
  head?: "up" | "flat" | "flop" | "on" | "off";
  body?: "normal" | "squash" | "tall" | "puddle" | "side" | "side2" | "loaf";
  screen?: readonly string[];
  extras?: Stamp[];
}

function eyeStamp(eyes: Eyes, paint: "#" | "o"): string[] {
  const p = paint;
  switch (eyes) {
    case "open":
      return [p, p];
    case "half":
      return [".", p];
    case "closed":
      return [".", p + p];
    case "happy":
      return [`.${p}`, `${p}.${p}`];
    case "cross":
      return [`${p}.${p}`, `.${p}.`, `${p}.${p}`];
    default:
      return [];
  }
}

function twoEyes(eyes: Eyes, paint: "#" | "o", lx: number, ly: number, y: number, xs: [number, number]): Stamp[] {
  const rows = eyeStamp(eyes, paint);
  const shift = eyes === "happy" || eyes === "cross" ? -1 : 0;
  return [at(rows, xs[0] + lx + shift, y + ly), at(rows, xs[1] + lx + shift, y + ly)];
}

function move(stamps: Stamp[], dx: number, dy: number): Stamp[] {
  return stamps.map((s) => at(s.rows, s.x + dx, s.y + dy));
}

type Drawer = (pose: Pose) => Stamp[];

// molf: an outlined creature with pointed ears, dot eyes and short legs.
const molf: Drawer = (pose) => {
  const [lx, ly] = pose.look ?? [0, 0];
  if (pose.body === "side" || pose.body === "side2") {
    const legs = pose.body === "side" ? ["#.#...#.#", ".#.....#."] : [".#.#.#.#.", "#.......#"];
    return [
      at(["#.#", "###"], 14, 7),
      at([".######..", "#......##", "#.......#", ".#######."], 6, 9),
      at(["#"], 15, 10),
      at(legs, 6, 13),
    ];
  }
  const out: Stamp[] = [];
  const squash = pose.body === "squash" ? 1 : 0;
  const top = 5 + squash;
  const head = pose.head ?? "up";
  if (head === "up") out.push(at([".#........#.", ".##......##."], 6, top - 2));
  else if (head === "flat") out.push(at(["##..........##"], 5, top));
  else if (head === "flop") out.push(at([".#..........", ".##.......##"], 6, top - 2), at(["#"], 18, top));
  const rows = 7 - squash;
  out.push(at([".##########.", ...Array(rows - 2).fill("#..........#"), ".##########."], 6, top));
  const legs = [
    [".#........#."],
    ["#..........#"],
    ["..#......#.."],
  ][(pose.limbs ?? 0) % 3]!;
  out.push(at(legs, 6, top + rows));
  out.push(...twoEyes(pose.eyes ?? "open", "#", lx, ly, top + 2, [9, 14]));
  if (pose.mouth) out.push(at(["##"], 11 + lx, top + 4));
  return out;
};

// bloop: a plump solid blob with cut-out eyes.
const bloop: Drawer = (pose) => {
  const [lx, ly] = pose.look ?? [0, 0];
  const out: Stamp[] = [];
  let eyeY = 8;
  switch (pose.body ?? "normal") {
    case "squash":
      out.push(at(["...############...", ".################.", "##################", "##################", ".################."], 3, 10));
      eyeY = 11;
      break;
    case "tall":
      out.push(at(["...######...", ".##########.", "############", "############", "############", "############", "############", "############", "############", ".##########."], 6, 3));
      eyeY = 6;
      break;
    case "puddle":
      out.push(at(["....############....", "####################"], 2, 13));
      eyeY = 12;
      break;
    default:
      out.push(at(["....########....", "..############..", ".##############.", "################", "################", "################", "################", ".##############."], 4, 6));
  }
  const limbs = pose.limbs ?? 0;
  if (limbs === 1) out.push(at(["#", "#"], 2, 5), at(["#", "#"], 21, 5));
  if (limbs === 2) out.push(at(["##"], 1, 9), at(["##"], 21, 9));
  if (limbs === 3) out.push(at(["#", "#"], 2, 5), at(["##"], 21, 11));
  if (limbs === 4) out.push(at(["##"], 1, 11), at(["#", "#"], 21, 5));
  if (pose.body !== "puddle" || pose.eyes !== "none") {
    out.push(...twoEyes(pose.eyes ?? "open", "o", lx, ly, eyeY, [9, 14]));
  }
  if (pose.mouth) out.push(at(["oo", "oo"], 11 + lx, eyeY + 3));
  return out;
};

// bit: a robot whose face is a screen, an antenna with a bulb, two feet.
const bit: Drawer = (pose) => {
  const [lx, ly] = pose.look ?? [0, 0];
  const out: Stamp[] = [];
  out.push(at(["#"], 12, 3), at(["#"], 12, 4));
  out.push(at(pose.head === "on" ? ["###"] : [".#."], 11, 2));
  if (pose.head === "on") out.push(at(["###"], 11, 1));
  out.push(at(Array(8).fill("############"), 6, 5));
  out.push(at(Array(5).fill("oooooooooo"), 7, 6));
  const feet = [["##......##"], [".##....##."], ["##.....##."]][(pose.limbs ?? 0) % 3]!;
  out.push(at(feet, 7, 13));
  const arms = pose.limbs ?? 0;
  if (arms === 3) out.push(at(["#", "#"], 4, 5), at(["##"], 18, 10));
  if (arms === 4) out.push(at(["##"], 4, 10), at(["#", "#"], 19, 5));
  if (arms === 5) out.push(at(["#", "#"], 4, 4), at(["#", "#"], 19, 4));
  if (pose.screen !== undefined) out.push(at(pose.screen, 8, 6));
  else out.push(...twoEyes(pose.eyes ?? "open", "#", lx, ly, 7, [9, 14]));
  return out;
};

// miso: a cat with two ears, cut-out eyes and a curled tail.
const miso: Drawer = (pose) => {
  const [lx, ly] = pose.look ?? [0, 0];
  const out: Stamp[] = [];
  const loaf = pose.body === "loaf" || pose.body === "squash";
  const top = loaf ? 8 : 5;
  const head = pose.head ?? "up";
  if (head === "up") out.push(at(["#........#", "##......##"], 7, top - 2));
  else if (head === "flat") out.push(at(["##........##"], 6, top));
  else out.push(at(["#.........", "##......##"], 7, top - 2));
  const rows = loaf ? 6 : 9;
  out.push(at([".##########.", ...Array(rows - 2).fill("############"), ".##########."], 6, top));
  const tail = [
    ["..#", "...#", "...#", "..#."],
    ["...#", "..#.", "..#.", "...#"],
    ["#.#", "###", "###", ".#."],
  ][(pose.limbs ?? 0) % 3]!;
  out.push(at(tail, 17, top + rows - 5));
  if (pose.limbs === 3) out.push(at(["##"], 5, top + rows - 1));
  if (pose.limbs === 4) out.push(at(["##"], 17, top + rows - 1));
  out.push(...twoEyes(pose.eyes ?? "open", "o", lx, ly, top + 2, [9, 14]));
  if (pose.mouth) out.push(at(["oo"], 11 + lx, top + 5));
  return out;
};

// ---- Sequences ---------------------------------------------------------------------------------

function maker(draw: Drawer): (pose?: Pose) => Picture {
  return (pose = {}) =>
    composeFrame(WIDTH, HEIGHT, [...move(draw(pose), pose.dx ?? 0, pose.dy ?? 0), ...(pose.extras ?? [])]);
}

const rep = (picture: Picture, n: number): Picture[] => Array<Picture>(n).fill(picture);
const times = (sequence: Picture[], n: number): Picture[] => Array.from({ length: n }, () => sequence).flat();
/** Exactly n pictures: cut, or the last one held longer. */
function exactly(n: number, sequence: Picture[]): Picture[] {
  const out = sequence.slice(0, n);
  while (out.length < n) out.push(out[out.length - 1]!);
  return out;
}
const anim = (frames: Picture[], intro: Picture[] = [], scenes?: Picture[][]): CompanionAnimation => ({
  fps: FPS,
  ...(intro.length > 0 ? { intro } : {}),
  frames,
  ...(scenes !== undefined ? { scenes } : {}),
});

function build(draw: Drawer, kind: "molf" | "bloop" | "bit" | "miso"): CompanionDefinition {
  const p = maker(draw);
  const rest = p();
  const blink = [p({ eyes: "half" }), p({ eyes: "closed" }), p({ eyes: "half" })];
  const restBlink = [...rep(rest, 10), ...blink];
  const lookLR = [...rep(p({ look: [-1, 0] }), 4), ...rep(rest, 2), ...rep(p({ look: [1, 0] }), 4), ...rep(rest, 2)];
  const lookUp = rep(p({ look: [0, -1] }), 4);
  const lookAround = [...lookUp, ...rep(p({ look: [-1, -1] }), 3), ...rep(p({ look: [1, -1] }), 3), ...rep(p({ look: [1, 1] }), 3), ...rep(p({ look: [-1, 1] }), 3)];
  const zz = (body: Pose) => [0, 1, 2, 3].flatMap((i) => rep(p({ ...body, eyes: "closed", extras: [at(Z, 19, 4 - i)] }), 3));
  const typing = (n: number) =>
    times([p({ limbs: 3, look: [0, 1], extras: [at(KEYS, 5, 15)] }), p({ limbs: 4, look: [0, 1], extras: [at(KEYS, 5, 15)] })], n);
  const walk = (from: number, to: number) => {
    const out: Picture[] = [];
    const step = from < to ? 1 : -1;
    for (let dx = from; dx !== to; dx += step) out.push(p({ dx, limbs: Math.abs(dx) % 2 === 0 ? 1 : 2, extras: [at(DUST, 12 + dx - 8 * step, 14)] }));
    return out;
  };
  const shake = (pose: Pose, n: number) => times([p({ ...pose, dx: -1 }), p(pose), p({ ...pose, dx: 1 }), p(pose)], n);
  const bang = (on: boolean, pose: Pose = {}) => p({ ...pose, mouth: true, extras: on ? [at(BANG, 21, 2), at(ARCS_L, 1, 5)] : [at(ARCS_L, 1, 5)] });
  const hearts = (i: number, eyes: Eyes) => p({ eyes, extras: [at(HEART, 1, 8 - i), at(HEART, 20, 9 - i)] });
  const notes = (i: number) => p({ dx: i % 2 === 0 ? -1 : 1, eyes: "closed", limbs: 2, extras: [at(NOTE, i % 2 === 0 ? 1 : 20, 2)] });
  const speed = (i: number) => p({ limbs: i % 2 === 0 ? 1 : 2, dy: i % 2, extras: [at(SPEED, 0, 8 + (i % 2))] });
  const question = (look: [number, number]) => p({ look, extras: [at(QUESTION, 20, 0)] });

  const questionLoop = [
    ...rep(question([0, -1]), 6),
    ...rep(question([-1, 0]), 6),
    ...rep(question([1, 0]), 6),
    ...rep(question([0, 0]), 8),
    ...blink,
  ];
  const attentionLoop = times([bang(true), bang(true), bang(false, { dx: -1 }), bang(false, { dx: 1 })], 7);
  const restSeq = exactly(12, lookLR);

  let def: Record<string, CompanionAnimation>;
  let moods: Record<string, CompanionAnimation>;
  const petted = (introLen: number, endEyes: Eyes) =>
    anim([p({ eyes: endEyes })], exactly(introLen, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map((i) => hearts(i % 6, "closed"))));
  const dance = anim(Array.from({ length: 16 }, (_, i) => notes(Math.floor(i / 2))));
  const run = anim(Array.from({ length: 8 }, (_, i) => speed(i)));

  if (kind === "molf") {
    const side = (i: number, dx = 0) => p({ body: i % 2 === 0 ? "side" : "side2", dx, extras: [at(GROUND, 0, 15)] });
    const groundRun = Array.from({ length: 8 }, (_, i) =>
      composeFrame(WIDTH, HEIGHT, [...move(molf({ body: i % 2 === 0 ? "side" : "side2" }), 0, i % 2 === 0 ? 0 : -1), at(["##..##..##..##..##..##..##"].map((r) => r.slice(i % 4)), 0, 15)]),
    );
    def = {
      neutral: anim(zz({}), exactly(27, [...rep(rest, 4), ...blink, ...restSeq, p({ mouth: true, eyes: "closed" }), p({ mouth: true, eyes: "closed" }), ...rep(p({ dy: 1, eyes: "half" }), 5)])),
      active: anim(exactly(79, [...typing(8), ...lookAround, ...walk(-6, 6), ...typing(8), ...blink])),
      attention: anim(exactly(24, attentionLoop)),
      question: anim(exactly(31, questionLoop)),
      success: anim([p({ eyes: "closed" })], exactly(8, [0, 1, 2, 3, 4, 5, 6, 7].map((i) => hearts(i, "closed")))),
      error: anim(exactly(15, [...rep(p({ head: "flat", eyes: "closed" }), 6), ...rep(p({ head: "flop", eyes: "closed" }), 3), ...rep(p({ head: "flat", eyes: "closed" }), 6)]), exactly(6, shake({ head: "flat", eyes: "cross" }, 2))),
    };
    const butterfly = Array.from({ length: 44 }, (_, i) => composeFrame(WIDTH, HEIGHT, [...move(molf({ body: i % 2 === 0 ? "side" : "side2" }), -8 + Math.floor(i / 2), 0), at(BUTTERFLY, 2 + Math.floor(i / 2) + (i % 3), 3 + (i % 4)), at(GROUND, 0, 15)]));
    moods = {
      idle: anim(exactly(28, [...restBlink, ...restBlink, ...rep(rest, 2)]), [], [
        butterfly,
        exactly(31, [...rep(p({ look: [1, -1] }), 12), ...rep(p({ dy: 2, look: [1, 0] }), 8), ...rep(p({ dx: 3, dy: -2 }), 3), ...rep(p({ dx: 4 }), 8)]),
        exactly(14, rep(p({ mouth: true, eyes: "closed", extras: [at(ARCS_R, 20, 3)] }), 14)),
        exactly(16, [...walk(0, 6), ...walk(6, 0), ...rep(rest, 4)]),
        exactly(13, [...rep(p({ look: [0, -1] }), 5), ...lookUp, ...rep(rest, 4)]),
        exactly(10, lookLR),
        exactly(45, [p({ mouth: true, eyes: "closed" }), p({ mouth: true, eyes: "closed" }), ...zz({}), ...zz({}), ...zz({}), ...rep(rest, 10)]),
      ]),
      dance,
      run: anim(groundRun),
      watch: anim(exactly(28, [...restBlink, ...lookLR, ...rep(rest, 3)])),
      petted: petted(8, "closed"),
      stretch: anim([rest], exactly(14, [...rep(p({ dy: 2, eyes: "closed" }), 4), ...rep(p({ mouth: true, eyes: "closed" }), 3), ...rep(p({ dy: -1, eyes: "closed" }), 4), ...blink])),
    };
    void side;
  } else if (kind === "bloop") {
    const confetti = fallingParticles(WIDTH, 14, 12).map((stamps) => p({ eyes: "happy", extras: stamps }));
    const hop = [p({ body: "squash" }), p({ dy: -2, limbs: 1 }), p({ dy: -3, limbs: 1 }), p({ dy: -2, limbs: 1 }), p({ body: "squash" }), p()];
    const roll = (dir: number) => Array.from({ length: 8 }, (_, i) => p({ dx: dir * (i - 4), look: [[-1, 0, 1, 0][i % 4], [0, -1, 0, 1][i % 4]] as [number, number] }));
    const bounce = [p({ body: "squash" }), p({ body: "tall" }), p({ dy: -2 }), p({ body: "tall" }), p({ body: "squash" }), p()];
    const juggle = Array.from({ length: 16 }, (_, i) => p({ limbs: i % 2 === 0 ? 3 : 4, look: [0, -1], extras: [at(BALL, 10 + (i % 4) * 2 - 3, 1 + Math.abs((i % 8) - 4) - 1)] }));
    const puddle = [p({ body: "squash" }), p({ body: "squash", eyes: "half" }), p({ body: "puddle", eyes: "half" }), p({ body: "puddle", eyes: "closed" })];
    def = {
      neutral: anim(zz({ body: "puddle" }).concat(zz({ body: "puddle" })).slice(0, 16), exactly(29, [...rep(rest, 4), ...blink, ...restSeq, ...rep(rest, 3), ...puddle, ...rep(puddle[3]!, 3)])),
      active: anim(exactly(136, [...hop, ...hop, ...typing(8), ...roll(1), ...roll(-1), ...typing(8), ...bounce, ...bounce, ...juggle, ...juggle.slice(0, 8), ...typing(10)])),
      attention: anim(exactly(27, attentionLoop)),
      question: anim(exactly(33, [...rep(p({ limbs: 1, extras: [at(QUESTION, 20, 0)] }), 4), ...questionLoop])),
      success: anim([rest], confetti),
      error: anim(rep(p({ body: "squash", eyes: "cross" }), 14), [p({ body: "squash" }), p({ body: "squash", eyes: "cross" }), p({ body: "squash", eyes: "cross" })]),
    };
    moods = {
      idle: anim(exactly(31, [...restBlink, ...restBlink, ...rep(rest, 5)]), [], [
        exactly(16, lookAround),
        exactly(33, [...roll(1), ...roll(-1), ...roll(1), ...roll(-1), rest]),
        exactly(59, [...puddle, ...zz({ body: "puddle" }), ...zz({ body: "puddle" }), ...zz({ body: "puddle" }), ...puddle.slice().reverse(), ...rep(rest, 10)]),
        exactly(11, [...bounce, ...rep(rest, 5)]),
        exactly(40, [...juggle, ...juggle, ...rep(rest, 8)]),
      ]),
      dance,
      run,
      watch: anim(exactly(23, [...restBlink, ...lookUp, ...rep(rest, 6)])),
      petted: petted(8, "half"),
      stretch: anim([rest], exactly(12, [...rep(p({ body: "tall", eyes: "closed" }), 4), ...rep(p({ body: "squash" }), 2), ...rep(rest, 3), ...blink])),
    };
  } else if (kind === "bit") {
    const code = (i: number) => p({ limbs: 3 + (i % 2), head: i % 4 < 2 ? "on" : "off", screen: ["#.###.##", "...##.#.", "##.#.###", ".###..#.", "#.##.#.."].map((_, r, all) => all[(r + i) % 5]!) });
    const progress = (i: number) => p({ screen: [".......", "#".repeat(Math.min(7, i)).padEnd(7, "."), "......."] });
    const signal = (i: number) => p({ look: [0, -1], extras: i % 2 === 0 ? [at(ARCS_L, 8, 0), at(ARCS_R, 14, 0)] : [at(ARCS_L, 6, 0), at(ARCS_R, 16, 0)] });
    const walkBit = (from: number, to: number) => walk(from, to).map((_, i) => p({ dx: from + (from < to ? i : -i), limbs: 1 + (i % 2) }));
    def = {
      neutral: anim(zz({}), exactly(21, [...rep(rest, 3), ...blink, ...restSeq, ...rep(p({ eyes: "half" }), 3)])),
      active: anim(exactly(125, [...Array.from({ length: 24 }, (_, i) => code(i)), ...Array.from({ length: 12 }, (_, i) => signal(i)), ...Array.from({ length: 16 }, (_, i) => code(i)), ...Array.from({ length: 16 }, (_, i) => progress(i)), ...walkBit(0, 5), ...walkBit(5, -5), ...walkBit(-5, 0), ...Array.from({ length: 16 }, (_, i) => code(i)), ...lookLR])),
      attention: anim(exactly(27, times([bang(true, { head: "on" }), bang(true, { head: "on" }), bang(false, { dx: -1, head: "on" }), bang(false, { dx: 1, head: "on" })], 7))),
      question: anim(exactly(33, [...rep(p({ limbs: 5, extras: [at(QUESTION, 20, 0)] }), 4), ...questionLoop])),
      success: anim([p({ eyes: "happy", head: "on" })], exactly(11, times([p({ screen: ["......#", ".....#.", "#...#..", ".#.#...", "..#...."] }), p({ screen: [] })], 6))),
      error: anim([p({ eyes: "cross", extras: [at(SPARK, 19, 1)] }), p({ eyes: "cross", extras: [at(SPARK, 20, 0)] }), ...rep(p({ eyes: "cross" }), 12)], Array.from({ length: 10 }, (_, i) => p({ screen: Array.from({ length: 5 }, (_, r) => Array.from({ length: 8 }, (_, c) => ((c * 7 + r * 3 + i * 5) % 4 === 0 ? "#" : ".")).join("")) }))),
    };
    moods = {
      idle: anim(exactly(31, [...restBlink, ...restBlink, ...rep(rest, 5)]), [], [
        exactly(12, lookAround),
        exactly(8, lookLR.map((_, i) => p({ head: "on", look: [i < 4 ? -1 : 1, 0] }))),
        Array.from({ length: 15 }, (_, i) => signal(i)),
        exactly(42, [...rep(p({ eyes: "half" }), 3), ...zz({}), ...zz({}), ...zz({}), ...rep(rest, 3)]),
        exactly(40, [...walkBit(0, 6), ...walkBit(6, -6), ...walkBit(-6, 0), ...rep(rest, 10)]),
      ]),
      dance: anim(Array.from({ length: 16 }, (_, i) => p({ dx: i % 4 < 2 ? -1 : 1, limbs: 5, head: i % 2 === 0 ? "on" : "off", extras: [at(NOTE, i % 4 < 2 ? 1 : 20, 2)] }))),
      run,
      watch: anim(exactly(23, [...rep(p({ head: "on" }), 10), p({ head: "on", eyes: "closed" }), ...rep(p({ head: "on", look: [0, -1] }), 12)])),
      petted: anim([p({ eyes: "happy" })], exactly(11, times([p({ screen: ["..#.#..", ".#####.", "..###..", "...#..."] }), p({ screen: [] })], 6))),
      stretch: anim([rest], exactly(12, [...Array.from({ length: 8 }, (_, i) => p({ limbs: 5, eyes: "closed", head: i % 2 === 0 ? "on" : "off" })), ...blink, rest])),
    };
  } else {
    const slowBlink = [p({ eyes: "half" }), p({ eyes: "half" }), p({ eyes: "closed" }), p({ eyes: "closed" }), p({ eyes: "half" }), p({ eyes: "half" })];
    const swish = Array.from({ length: 8 }, (_, i) => p({ limbs: i % 4 < 2 ? 0 : 1 }));
    const lick = Array.from({ length: 10 }, (_, i) => p({ limbs: 3, eyes: "closed", mouth: i % 2 === 0, dy: i % 2 }));
    const ballChase = Array.from({ length: 19 }, (_, i) => p({ dx: Math.min(4, Math.floor(i / 3)), dy: i === 10 ? -2 : 0, look: [1, 1], extras: [at(BALL, 18 + (i % 4) - 2, 13)] }));
    const lieDown = [p({ dy: 1 }), p({ body: "loaf", eyes: "half" })];
    def = {
      neutral: anim(zz({ body: "loaf" }), exactly(25, [...rep(rest, 3), ...slowBlink, ...lick, ...lieDown, ...rep(lieDown[1]!, 4)])),
      active: anim(exactly(87, [...typing(8), ...lookLR.map((_, i) => p({ look: [i < 6 ? -1 : 1, 0], head: i % 5 === 0 ? "flop" : "up" })), ...typing(6), ...ballChase, ...typing(8), ...swish])),
      attention: anim(exactly(27, times([bang(true, { limbs: 2 }), bang(true, { limbs: 2 }), bang(false, { dx: -1, limbs: 2 }), bang(false, { dx: 1, limbs: 2 })], 7))),
      question: anim(exactly(33, [...rep(p({ limbs: 3, extras: [at(QUESTION, 20, 0)] }), 4), ...questionLoop])),
      success: anim([p({ eyes: "half" })], exactly(8, [0, 1, 2, 3, 4, 5, 6, 7].map((i) => hearts(i, "closed")))),
      error: anim(exactly(14, rep(p({ head: "flat", eyes: "half" }), 14)), exactly(6, [0, 1, 2, 3, 4, 5].map((i) => p({ head: "flat", limbs: 2, eyes: "cross", extras: [at(STAR, i % 2 === 0 ? 1 : 2, 2), at(STAR, i % 2 === 0 ? 20 : 19, 3)] })))),
    };
    moods = {
      idle: anim(exactly(32, [...rep(rest, 12), ...slowBlink, ...rep(rest, 8), ...slowBlink]), [], [
        swish,
        lick,
        ballChase,
        exactly(43, [...lieDown, ...zz({ body: "loaf" }), ...zz({ body: "loaf" }), ...zz({ body: "loaf" }), ...rep(rest, 5)]),
        exactly(12, [...rep(p({ head: "flop" }), 3), ...rep(rest, 3), ...rep(p({ head: "flop" }), 3), ...rep(rest, 3)]),
      ]),
      dance: anim(Array.from({ length: 16 }, (_, i) => p({ dx: i % 4 < 2 ? -1 : 1, eyes: "half", limbs: i % 2, extras: [at(NOTE, i % 4 < 2 ? 1 : 20, 2)] }))),
      run,
      watch: anim(exactly(24, [...rep(rest, 6), ...swish, ...slowBlink, ...rep(rest, 4)])),
      petted: anim([p({ eyes: "half" })], exactly(8, [0, 1, 2, 3, 4, 5, 6, 7].map((i) => hearts(i, i < 5 ? "closed" : "half")))),
      stretch: anim([rest], exactly(13, [...rep(p({ body: "loaf", mouth: true, eyes: "closed" }), 4), ...rep(p({ dy: 1 }), 3), ...slowBlink])),
    };
  }
  return { width: WIDTH, height: HEIGHT, animations: def, moods };
}

export const BUILTIN_COMPANIONS: Record<string, CompanionDefinition> = {
  molf: build(molf, "molf"),
  bloop: build(bloop, "bloop"),
  bit: build(bit, "bit"),
  miso: build(miso, "miso"),
};
