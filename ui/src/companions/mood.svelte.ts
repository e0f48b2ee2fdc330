// The mood of the notch's own companion, from what the rest of the notch shows and the clock:
// ringing, music, a running stopwatch, a stretch at each new hour, sleep at night.
import type { ContentSection } from "../lib/types";
import type { Mood } from "./definition";

export const STRETCH_MS = 4000;
export const PET_MS = 2500;

export function isNight(hour: number): boolean {
  return hour < 7 || hour >= 23;
}

export interface MoodInput {
  sections: readonly ContentSection[];
  stretch: boolean;
  night: boolean;
}

export function moodOf({ sections, stretch, night }: MoodInput): Mood {
  const items = sections.flatMap((section) => section.items);
  if (items.some((item) => item.ringing)) return "alarm";
  if (items.some((item) => item.activity === "music")) return "dance";
  if (items.some((item) => item.activity === "running")) return "run";
  if (stretch) return "stretch";
  if (night) return "sleep";
  return "idle";
}

class MoodState {
  sections = $state<readonly ContentSection[]>([]);
  night = $state(isNight(new Date().getHours()));
  stretch = $state(false);
  private users = 0;
  private hourTimer: ReturnType<typeof setTimeout> | null = null;
  private stretchTimer: ReturnType<typeof setTimeout> | null = null;

  get mood(): Mood {
    return moodOf({ sections: this.sections, stretch: this.stretch, night: this.night });
  }

  // The hour timer only runs while a companion that takes moods is drawn.
  use(): () => void {
    if (this.users++ === 0) {
      this.night = isNight(new Date().getHours());
      this.schedule();
    }
    return () => {
      if (--this.users > 0) return;
      for (const timer of [this.hourTimer, this.stretchTimer]) if (timer !== null) clearTimeout(timer);
      this.hourTimer = null;
      this.stretchTimer = null;
      this.stretch = false;
    };
  }

  private schedule(): void {
    const now = new Date();
    const next = new Date(now);
    next.setHours(now.getHours() + 1, 0, 0, 0);
    this.hourTimer = setTimeout(() => this.newHour(), next.getTime() - now.getTime());
  }

  newHour(hour = new Date().getHours()): void {
    this.night = isNight(hour);
    if (!this.night) {
      this.stretch = true;
      if (this.stretchTimer !== null) clearTimeout(this.stretchTimer);
      this.stretchTimer = setTimeout(() => {
        this.stretchTimer = null;
        this.stretch = false;
      }, STRETCH_MS);
    }
    if (this.users > 0) this.schedule();
  }
}

export const moodState = new MoodState();

/** The notch shell hands over every content snapshot's sections. */
export function companionMoodInput(sections: readonly ContentSection[]): void {
  moodState.sections = sections;
}

export function companionMood(): Mood {
  return moodState.mood;
}
