// The notch shell's state: what the back end told us, what the pointer does, and the timers
// that tuck the notch, hold spotlights, keep alerts open and repeat the alarm. The component
// draws from it; everything here can run without a page.
import {
  alertKind,
  featuredSection,
  isRinging,
  keepUnchanged,
  moduleOfItem,
  newAlerts,
  representativeItem,
  speedMs,
} from "../lib/items";
import { motion } from "../lib/motion.svelte";
import { shapeUnion } from "../lib/shape";
import type { ContentSection, ContentSnapshot, Rect, Shape, StatusSnapshot } from "../lib/types";
import { DEFAULT_STATUS, EMPTY_CONTENT } from "../lib/types";
import {
  bandRect,
  buildCards,
  chooseLayout,
  foldedSize,
  gapRects,
  hitShapes,
  isVertical,
  leaveArea,
  towardsEdge,
  TUCK_SHIFT,
  type Card,
  type KeyedShape,
  type Layout,
} from "./layout";

export type Cue = "attention" | "done" | "error" | "alarm";

/** What the shell needs from outside: commands, and a way to play a cue. */
export interface ShellPorts {
  invoke(command: string, args?: object): Promise<unknown>;
  play(cue: Cue): void;
}

const ATTENTION_MS = 4000;
const NOTICE_MS = 3000;
const ALARM_EVERY_MS = 2000;
const ALARM_FOR_MS = 60_000;
const REVEAL_SLIDE_IN_MS = 120;
const REVEAL_TRANSITION_MS = 300;

interface Spotlight {
  start: number;
  length: number;
  timer: ReturnType<typeof setTimeout> | null;
}

type Timer = ReturnType<typeof setTimeout> | null;

export class NotchShellState {
  // Always replaced whole, never changed in place: a deep proxy over every snapshot, item and
  // field would cost more than the drawing it leads to.
  content = $state.raw<ContentSnapshot>(EMPTY_CONTENT);
  status = $state<StatusSnapshot>(DEFAULT_STATUS);
  notice = $state<string | null>(null);
  hovered = $state(false);
  attention = $state(false);
  attentionModules = $state<string[]>([]);
  openPin = $state<string | null>(null);
  spotlights = $state<string[]>([]);
  expiredSpotlights = $state<string[]>([]);
  pinAttention = $state(false);
  pinAttentionModules = $state<string[]>([]);
  pinWidths = $state<Record<string, number>>({});
  revealedModule = $state<string | null>(null);
  revealAway = $state(false);
  bandHovered = $state(false);
  tucked = $state(false);
  bubbleWidth = $state<number | null>(null);
  lastUpwards = $state(false);
  leaveOwner: string | null = null;
  private watchedArea = "";
  dragging = false;
  dragInFlight = false;
  windowWidth = $state(0);
  windowHeight = $state(0);

  private readonly ports: ShellPorts;
  private readonly spotlightRuns = new Map<string, Spotlight>();
  private readonly readUntil = new Map<string, number>();
  private attentionTimer: Timer = null;
  private pinAttentionTimer: Timer = null;
  private noticeTimer: Timer = null;
  private revealTimer: Timer = null;
  private revealInTimer: Timer = null;
  private tuckTimer: Timer = null;
  private expiredTimer: Timer = null;
  private alarmTimer: ReturnType<typeof setInterval> | null = null;
  private alarmEnd: Timer = null;
  private alarmWanted = false;
  private lastBlocked: boolean | null = null;
  private lastDelay: number | null = null;
  private sentTucked: boolean | null = null;
  private stopped = false;
  // Snapshots taken so far: a start-up reply older than an event is dropped.
  private contentTaken = 0;
  private statusTaken = 0;

  constructor(ports: ShellPorts) {
    this.ports = ports;
  }

  private send(command: string, args: object = {}): Promise<unknown> {
    // A command the back end refuses changes nothing here.
    const reply = this.ports.invoke(command, args);
    reply.catch(() => {});
    return reply;
  }

  // ---- derived values ------------------------------------------------------------------------

  get vertical(): boolean {
    return isVertical(this.status.edge);
  }
  get attachedStyle(): boolean {
    return this.status.style === "notch";
  }
  get flare(): number {
    return this.attachedStyle ? 6 : 0;
  }
  get pinFlare(): number {
    return this.attachedStyle && this.status.pinFlares ? 6 : 0;
  }
  get pinGapFirst(): number {
    return 6 + this.flare + this.pinFlare;
  }
  get pinGap(): number {
    return 6 + 2 * this.pinFlare;
  }
  get duration(): number {
    return speedMs(this.status.speed);
  }
  get folded(): Card {
    return foldedSize(this.status.edge, this.status.style);
  }
  get ownSections(): ContentSection[] {
    return this.content.sections.filter((section) => section.pin === null);
  }
  get pinSections(): ContentSection[] {
    if (this.revealedModule !== null) return [];
    return this.content.sections.filter((section) => section.pin !== null && section.items.length > 0);
  }
  get spotlightModule(): string | null {
    if (this.revealedModule !== null) return this.revealedModule;
    const own = new Set(this.ownSections.map((section) => section.module));
    for (let i = this.spotlights.length - 1; i >= 0; i--) {
      if (own.has(this.spotlights[i]!)) return this.spotlights[i]!;
    }
    return null;
  }
  get shownSections(): ContentSection[] {
    const candidates = this.revealedModule !== null ? this.content.sections : this.ownSections;
    const spot = this.spotlightModule;
    const lit = spot === null ? undefined : candidates.find((section) => section.module === spot);
    return lit !== undefined ? [lit] : this.ownSections;
  }
  get expanded(): boolean {
    return (this.hovered || this.attention) && this.notice === null && !this.status.movable;
  }
  get cardSections(): ContentSection[] {
    const sections = this.ownSections.filter((section) => !section.blank);
    if (this.hovered) return sections;
    const alerted = sections.filter((section) => this.attentionModules.includes(section.module));
    return alerted.length > 0 ? alerted : sections;
  }
  get verticalNotice(): boolean {
    return this.notice !== null && this.vertical;
  }
  wantsBubble(section: ContentSection): boolean {
    return this.spotlights.includes(section.module) || (representativeItem(section.items)?.bubble ?? false);
  }
  get bubble(): boolean {
    if (!this.vertical || this.expanded || this.notice !== null) return false;
    const featured = featuredSection(this.shownSections);
    return featured !== undefined && this.wantsBubble(featured);
  }
  get separate(): boolean {
    return this.status.layout === "separate" && this.cardSections.length > 1;
  }
  get open(): boolean {
    return this.expanded || this.verticalNotice;
  }
  get cards(): Card[] {
    return buildCards({
      edge: this.status.edge,
      style: this.status.style,
      bubble: this.bubble,
      bubbleWidth: this.bubbleWidth,
      expanded: this.expanded,
      verticalNotice: this.verticalNotice,
      separate: this.separate,
      cardSections: this.cardSections,
      windowHeight: this.windowHeight,
    });
  }
  pinOpen(section: ContentSection): boolean {
    return (
      section.pinOpens !== false &&
      !this.status.movable &&
      this.notice === null &&
      (this.openPin === section.module ||
        (this.pinAttention && this.pinAttentionModules.includes(section.module)))
    );
  }
  get layout(): Layout {
    return chooseLayout({
      edge: this.status.edge,
      style: this.status.style,
      windowWidth: this.windowWidth,
      windowHeight: this.windowHeight,
      pinGapFirst: this.pinGapFirst,
      pinGap: this.pinGap,
      cards: this.cards,
      pins: this.pinSections.map((section) => ({
        section,
        open: this.pinOpen(section),
        measured: this.pinWidths[section.module] ?? null,
        wantsBubble: this.wantsBubble(section),
      })),
      anchor: this.status.anchor,
      open: this.open,
      lastUpwards: this.lastUpwards,
    });
  }
  /** The layer's offset: out of view during a reveal's slide, else tucked against the edge. */
  get shift(): { x: number; y: number } {
    if (this.revealedModule !== null && this.revealAway) {
      const first = this.cards[0] ?? this.folded;
      return towardsEdge(this.status.edge, (this.vertical ? first.width : first.height) + 10);
    }
    return towardsEdge(this.status.edge, this.tucked ? TUCK_SHIFT : 0);
  }
  get layerDuration(): number {
    return this.revealedModule !== null ? REVEAL_TRANSITION_MS : this.duration;
  }
  band(layout: Layout): Rect | null {
    if (!this.status.autoHide) return null;
    return bandRect(layout, this.status.edge, this.windowWidth, this.windowHeight);
  }
  shapes(layout: Layout, cards: Card[]): KeyedShape[] {
    if (this.windowWidth === 0) return [];
    return hitShapes({
      layout,
      cards,
      edge: this.status.edge,
      attached: this.attachedStyle,
      flare: this.flare,
      pinFlare: this.pinFlare,
      shift: this.shift,
      band: this.band(layout),
    });
  }
  get ringing(): boolean {
    return isRinging(this.content.sections);
  }
  get blocked(): boolean {
    const live = this.spotlights.some((module) => !this.expiredSpotlights.includes(module));
    return (
      !this.status.autoHide ||
      this.status.movable ||
      this.hovered ||
      this.bandHovered ||
      this.openPin !== null ||
      this.attention ||
      this.pinAttention ||
      live ||
      this.notice !== null ||
      this.ringing
    );
  }

  // ---- start and stop ------------------------------------------------------------------------

  /** Asks for the first snapshots and starts the timers' bookkeeping. */
  start(): void {
    const content = this.contentTaken;
    const status = this.statusTaken;
    this.send("get_content").then(
      (reply) => {
        if (this.contentTaken === content) this.takeContent(reply as ContentSnapshot, false);
      },
      () => {},
    );
    this.send("get_status").then(
      (reply) => {
        if (this.statusTaken === status) this.takeStatus(reply as StatusSnapshot);
      },
      () => {},
    );
    this.settle();
  }

  stop(): void {
    this.stopped = true;
    for (const timer of [
      this.attentionTimer,
      this.pinAttentionTimer,
      this.noticeTimer,
      this.revealTimer,
      this.revealInTimer,
      this.tuckTimer,
      this.expiredTimer,
      this.alarmEnd,
    ]) {
      if (timer !== null) clearTimeout(timer);
    }
    if (this.alarmTimer !== null) clearInterval(this.alarmTimer);
    for (const run of this.spotlightRuns.values()) if (run.timer !== null) clearTimeout(run.timer);
    this.spotlightRuns.clear();
  }

  // ---- snapshots -----------------------------------------------------------------------------

  /** A new content snapshot; with `alerts`, fresh alerts open the notch or pins and play a cue. */
  takeContent(next: ContentSnapshot, alerts = true): void {
    if (next === null || typeof next !== "object" || !Array.isArray(next.sections)) return;
    const fresh = alerts ? newAlerts(this.content, next) : [];
    this.contentTaken++;
    this.content = keepUnchanged(this.content, next);
    if (fresh.length > 0) {
      const kinds = new Set(fresh.filter((item) => !item.ringing).map((item) => alertKind(item.tone)));
      const cue = (["attention", "error", "done"] as const).find((kind) => kinds.has(kind));
      if (cue !== undefined && this.status.soundEnabled) this.ports.play(cue);

      const pinned = new Set(next.sections.filter((s) => s.pin !== null).map((s) => s.module));
      const modules = [...new Set(fresh.map((item) => moduleOfItem(item.id)))];
      const own = modules.filter((module) => !pinned.has(module));
      const pins = modules.filter((module) => pinned.has(module));
      if (own.length > 0) {
        const kept = this.attention ? this.attentionModules : [];
        this.attentionModules = [...new Set([...kept, ...own])];
        this.attention = true;
        if (this.attentionTimer !== null) clearTimeout(this.attentionTimer);
        this.attentionTimer = setTimeout(() => {
          this.attentionTimer = null;
          this.attention = false;
          this.settle();
        }, ATTENTION_MS);
      }
      if (pins.length > 0) {
        const kept = this.pinAttention ? this.pinAttentionModules : [];
        this.pinAttentionModules = [...new Set([...kept, ...pins])];
        this.pinAttention = true;
        if (this.pinAttentionTimer !== null) clearTimeout(this.pinAttentionTimer);
        this.pinAttentionTimer = setTimeout(() => {
          this.pinAttentionTimer = null;
          this.pinAttention = false;
          this.settle();
        }, ATTENTION_MS);
      }
    }
    this.settle();
  }

  takeStatus(next: StatusSnapshot): void {
    if (next === null || typeof next !== "object") return;
    this.statusTaken++;
    this.status = { ...DEFAULT_STATUS, ...next };
    this.settle();
  }

  setWindowSize(width: number, height: number): void {
    this.windowWidth = width;
    this.windowHeight = height;
  }

  // ---- pointer -------------------------------------------------------------------------------

  private cancelWatch(): void {
    if (this.leaveOwner !== null) this.send("cancel_leave");
    this.leaveOwner = null;
    this.watchedArea = "";
  }

  private watch(owner: string, area: Rect): void {
    const text = JSON.stringify(area);
    if (this.leaveOwner === owner && this.watchedArea === text) return;
    this.leaveOwner = owner;
    this.watchedArea = text;
    this.send("watch_leave", { area });
  }

  // The page does not always say that the pointer left: a click that replaces the button under
  // it (Start becoming Pause) leaves the page without an element to leave, and a pointer that
  // jumps away then reports nothing. So whatever the pointer opened is watched by the back end
  // for as long as it is open, over its current area, and "pointer-left" closes it in any case.
  private followPointer(): void {
    if (this.hovered && this.expanded) {
      const layout = this.layout;
      this.watch("notch", leaveArea(layout.rects, gapRects(layout.rects)));
      return;
    }
    const pin = this.openPin === null ? undefined : this.layout.pins.find((entry) => entry.section.module === this.openPin);
    if (pin?.open === true && this.openPin !== null) {
      this.watch(this.openPin, pin.rect);
      return;
    }
    if (this.leaveOwner === "notch" || (this.leaveOwner !== null && this.leaveOwner !== this.openPin)) {
      this.cancelWatch();
    }
  }

  enterNotch(): void {
    if (this.leaveOwner !== null && this.leaveOwner !== "notch" && this.openPin === this.leaveOwner) {
      this.openPin = null;
    }
    // A watch of the notch itself goes on: the pointer is inside its area anyway.
    if (this.leaveOwner !== "notch") this.cancelWatch();
    this.hovered = true;
    this.settle();
  }

  leaveNotch(): void {
    if (this.expanded) {
      const layout = this.layout;
      this.watch("notch", leaveArea(layout.rects, gapRects(layout.rects)));
    } else {
      this.hovered = false;
    }
    this.settle();
  }

  enterPin(module: string): void {
    if (this.leaveOwner === "notch") this.hovered = false;
    this.cancelWatch();
    this.openPin = module;
    this.settle();
  }

  leavePin(module: string): void {
    const entry = this.layout.pins.find((pin) => pin.section.module === module);
    if (entry?.open === true) {
      this.watch(module, entry.rect);
    } else if (this.openPin === module) {
      this.openPin = null;
    }
    this.settle();
  }

  pointerLeft(): void {
    if (this.leaveOwner === "notch") this.hovered = false;
    else if (this.leaveOwner !== null && this.leaveOwner === this.openPin) this.openPin = null;
    this.leaveOwner = null;
    this.watchedArea = "";
    this.settle();
  }

  setBandHovered(hovered: boolean): void {
    this.bandHovered = hovered;
    this.settle();
  }

  /** Pointer down on the notch; true when a drag started (the caller captures the pointer). */
  pointerDown(button: number): boolean {
    if (!this.status.movable || button !== 0) return false;
    this.dragging = true;
    this.send("start_drag");
    return true;
  }

  pointerMove(): void {
    if (!this.dragging || this.dragInFlight) return;
    this.dragInFlight = true;
    this.send("drag").then(
      () => (this.dragInFlight = false),
      () => (this.dragInFlight = false),
    );
  }

  pointerUp(): void {
    if (!this.dragging) return;
    this.dragging = false;
    this.send("end_drag");
  }

  click(module: string | null, item: string | null): void {
    if (module === null || this.status.movable) return;
    this.send("acknowledge", { module, item });
  }

  menu(module: string | null, item: string | null): void {
    if (module === null || this.status.movable) return;
    this.send("module_menu", { module, item });
  }

  action(item: string, action: string): void {
    this.send("item_action", { item, action });
  }

  // ---- events --------------------------------------------------------------------------------

  showNotice(text: string): void {
    this.notice = text;
    if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
    this.noticeTimer = setTimeout(() => {
      this.noticeTimer = null;
      this.notice = null;
      this.settle();
    }, NOTICE_MS);
    this.settle();
  }

  spotlight(module: string, ms: number): void {
    this.spotlights = [...this.spotlights.filter((m) => m !== module), module];
    this.expiredSpotlights = this.expiredSpotlights.filter((m) => m !== module);
    const previous = this.spotlightRuns.get(module);
    if (previous?.timer != null) clearTimeout(previous.timer);
    this.spotlightRuns.set(module, { start: Date.now(), length: ms, timer: null });
    this.schedule(module);
    this.settle();
  }

  /** A scrolling text of `module` needs `ms` more to be read: its spotlight lasts that long. */
  textReadTime(module: string, ms: number): void {
    this.readUntil.set(module, Date.now() + ms);
    this.schedule(module);
  }

  private schedule(module: string): void {
    const run = this.spotlightRuns.get(module);
    if (run === undefined) return;
    const end = Math.max(run.start + run.length, this.readUntil.get(module) ?? 0);
    if (run.timer !== null) clearTimeout(run.timer);
    run.timer = setTimeout(() => {
      this.spotlightRuns.delete(module);
      if (this.status.autoHide && !this.tucked) {
        // It stays shown until the notch has tucked away.
        this.expiredSpotlights = [...this.expiredSpotlights.filter((m) => m !== module), module];
      } else {
        this.spotlights = this.spotlights.filter((m) => m !== module);
      }
      this.settle();
    }, Math.max(0, end - Date.now()));
  }

  private clearExpired(): void {
    if (this.expiredSpotlights.length === 0) return;
    const expired = new Set(this.expiredSpotlights);
    this.spotlights = this.spotlights.filter((m) => !expired.has(m));
    this.expiredSpotlights = [];
  }

  reveal(module: string, ms: number): void {
    if (this.revealTimer !== null) clearTimeout(this.revealTimer);
    if (this.revealInTimer !== null) clearTimeout(this.revealInTimer);
    this.revealInTimer = null;
    if (this.revealedModule === null) {
      // Stand out of view first, then slide in.
      this.revealAway = true;
      this.revealInTimer = setTimeout(() => {
        this.revealInTimer = null;
        this.revealAway = false;
      }, REVEAL_SLIDE_IN_MS);
    } else {
      this.revealAway = false;
    }
    this.revealedModule = module;
    this.revealTimer = setTimeout(() => {
      this.revealTimer = null;
      this.revealAway = true;
    }, ms);
    this.settle();
  }

  revealEnd(): void {
    if (this.revealTimer !== null) clearTimeout(this.revealTimer);
    if (this.revealInTimer !== null) clearTimeout(this.revealInTimer);
    this.revealTimer = null;
    this.revealInTimer = null;
    this.revealedModule = null;
    this.revealAway = false;
    this.settle();
  }

  // ---- auto-hide and alarm -------------------------------------------------------------------

  private setTucked(tucked: boolean): void {
    this.tucked = tucked;
    motion.tucked = tucked;
    if (this.sentTucked !== tucked) {
      this.sentTucked = tucked;
      this.send("set_tucked", { tucked });
    }
    if (this.expiredTimer !== null) clearTimeout(this.expiredTimer);
    this.expiredTimer = null;
    if (tucked && this.expiredSpotlights.length > 0) {
      // Once the tuck animation is over, what was spotlit may go.
      this.expiredTimer = setTimeout(() => {
        this.expiredTimer = null;
        if (this.tucked) this.clearExpired();
        this.settle();
      }, this.duration);
    }
  }

  /** Brings the timers in line with the state after any change. */
  settle(): void {
    if (this.stopped) return;
    const blocked = this.blocked;
    const delay = Math.min(Math.max(this.status.autoHideDelayMs, 0), 5000);
    if (blocked !== this.lastBlocked || delay !== this.lastDelay) {
      this.lastBlocked = blocked;
      this.lastDelay = delay;
      if (this.tuckTimer !== null) clearTimeout(this.tuckTimer);
      this.tuckTimer = null;
      if (blocked) {
        this.setTucked(false);
        this.clearExpired();
      } else {
        if (this.sentTucked === null) this.setTucked(false);
        this.tuckTimer = setTimeout(() => {
          this.tuckTimer = null;
          this.setTucked(true);
        }, delay);
      }
    }

    const alarm = this.ringing && this.status.soundEnabled;
    if (alarm !== this.alarmWanted) {
      this.alarmWanted = alarm;
      this.stopAlarm();
      if (alarm) {
        this.ports.play("alarm");
        this.alarmTimer = setInterval(() => this.ports.play("alarm"), ALARM_EVERY_MS);
        this.alarmEnd = setTimeout(() => this.stopAlarm(), ALARM_FOR_MS);
      }
    }

    if (this.open) this.lastUpwards = this.layout.upwards;
    this.followPointer();
  }

  private stopAlarm(): void {
    if (this.alarmTimer !== null) clearInterval(this.alarmTimer);
    if (this.alarmEnd !== null) clearTimeout(this.alarmEnd);
    this.alarmTimer = null;
    this.alarmEnd = null;
  }
}

/** Sends the clickable shapes, covering old and new places while things move. */
export class HitAreaSender {
  private memory = new Map<string, Shape>();
  private last = "";
  private settleTimer: Timer = null;
  private readonly invoke: (command: string, args: object) => void;

  constructor(invoke: (command: string, args: object) => void) {
    this.invoke = invoke;
  }

  update(shapes: readonly KeyedShape[], duration: number): void {
    if (shapes.length === 0) return;
    const text = JSON.stringify(shapes);
    if (text === this.last) return;
    this.last = text;
    if (this.settleTimer !== null) clearTimeout(this.settleTimer);
    for (const { key, shape } of shapes) {
      const old = this.memory.get(key);
      this.memory.set(key, old === undefined ? shape : shapeUnion(old, shape));
    }
    const merged = [...this.memory.values()];
    this.invoke("set_hit_area", { shapes: [...shapes.map((entry) => entry.shape), ...merged] });
    this.settleTimer = setTimeout(() => {
      this.settleTimer = null;
      this.memory = new Map(shapes.map((entry) => [entry.key, entry.shape]));
      this.invoke("set_hit_area", { shapes: shapes.map((entry) => entry.shape) });
    }, duration + 10);
  }

  stop(): void {
    if (this.settleTimer !== null) clearTimeout(this.settleTimer);
  }
}
