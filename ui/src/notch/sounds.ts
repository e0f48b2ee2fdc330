// The notch's sound cues, synthesised: short sine tones with a quick swell and fade.
import type { Cue } from "./shell.svelte";

type Tone = [frequency: number, offset: number, length: number];

const CUES: Readonly<Record<Cue, readonly Tone[]>> = {
  attention: [
    [659.25, 0, 0.18],
    [987.77, 0.17, 0.3],
  ],
  done: [
    [523.25, 0, 0.5],
    [659.25, 0.07, 0.5],
    [783.99, 0.14, 0.6],
  ],
  error: [[196, 0, 0.45]],
  alarm: [
    [880, 0, 0.1],
    [880, 0.16, 0.1],
    [880, 0.32, 0.1],
    [880, 0.48, 0.1],
  ],
};

let context: AudioContext | null = null;

/** Plays a cue; without audio output it is silently skipped. */
export function playCue(cue: Cue): void {
  try {
    if (context === null) {
      if (typeof AudioContext === "undefined") return;
      context = new AudioContext();
    }
    const audio = context;
    void audio.resume().catch(() => {});
    const begin = audio.currentTime + 0.02;
    for (const [frequency, offset, length] of CUES[cue]) {
      const start = begin + offset;
      const end = start + length;
      const oscillator = audio.createOscillator();
      const gain = audio.createGain();
      oscillator.type = "sine";
      oscillator.frequency.value = frequency;
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.exponentialRampToValueAtTime(0.18, start + 0.015);
      gain.gain.exponentialRampToValueAtTime(0.0001, end);
      oscillator.connect(gain).connect(audio.destination);
      oscillator.start(start);
      oscillator.stop(end + 0.05);
    }
  } catch {
    // No audio here: the cue is skipped.
  }
}
