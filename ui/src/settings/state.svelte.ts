// The settings window's state: the last settings view, the error line, the current page and
// the values a control holds while the user drags it. One per window; it starts empty.
import { setLanguage, t } from "../i18n/index.svelte";
import { appVersion, emitTo, errorText, invoke, listen, type Unlisten } from "../ipc";
import { applyAppearance, applyNotchLook } from "../theme/theme";
import { dropOrder, type ModuleDrag } from "./drag";
import {
  INITIAL_LOCALS,
  localValuesFrom,
  type PageId,
  type SettingsView,
  type UpdateStatus,
} from "./view";

/** How long the copy button says the report was copied. */
export const COPIED_MS = 2000;

export interface SettingsDeps {
  /** Writes text to the system clipboard. */
  writeClipboard: (text: string) => Promise<void>;
  /** The window whose focus refreshes the view. */
  window: Window;
}

function defaultDeps(): SettingsDeps {
  return {
    writeClipboard: (text) => {
      const clipboard = globalThis.navigator?.clipboard;
      if (clipboard === undefined) return Promise.reject(new Error("no clipboard"));
      return clipboard.writeText(text);
    },
    window,
  };
}

export class SettingsState {
  view = $state.raw<SettingsView | null>(null);
  error = $state<string | null>(null);
  page = $state<PageId>("general");
  selectedModule = $state<string | null>(null);
  version = $state(appVersion());
  copied = $state(false);

  gap = $state(INITIAL_LOCALS.gap);
  opacity = $state(INITIAL_LOCALS.opacity);
  grain = $state(INITIAL_LOCALS.grain);
  seconds = $state(INITIAL_LOCALS.seconds);
  speedIndex = $state(INITIAL_LOCALS.speedIndex);
  resistanceIndex = $state(INITIAL_LOCALS.resistanceIndex);

  drag = $state.raw<ModuleDrag | null>(null);
  pendingOrder = $state.raw<string[] | null>(null);

  private readonly deps: SettingsDeps;
  private copiedTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(deps: Partial<SettingsDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  /** Subscribes to the back end and reads the first view; returns what undoes it. */
  start(): () => void {
    const stops: Unlisten[] = [
      // Before the first view there is nothing to update; that view carries the status anyway.
      listen<UpdateStatus>("update-changed", (update) => this.takeUpdate(update)),
      listen<SettingsView>("settings-changed", (view) => this.takeView(view)),
    ];
    // The view is read again whenever the window comes back to the front: that is also when
    // the companion library looks for packs added to its folder meanwhile.
    const onFocus = (): void => this.refreshView();
    this.deps.window.addEventListener("focus", onFocus);
    this.refreshView();
    return () => {
      this.deps.window.removeEventListener("focus", onFocus);
      for (const stop of stops) stop();
      if (this.copiedTimer !== null) clearTimeout(this.copiedTimer);
      this.copiedTimer = null;
    };
  }

  takeView(view: SettingsView): void {
    // Only ever an object from the back end; anything else would leave nothing to draw.
    if (view === null || typeof view !== "object") return;
    this.view = view;
    const locals = localValuesFrom(view);
    this.gap = locals.gap;
    this.opacity = locals.opacity;
    this.grain = locals.grain;
    this.seconds = locals.seconds;
    this.speedIndex = locals.speedIndex;
    this.resistanceIndex = locals.resistanceIndex;
    // A drop in progress keeps its order until the back end has answered it.
    if (this.drag === null) this.pendingOrder = null;
    // Companions are previewed here on the notch's background and in its look's colours.
    applyNotchLook(view.notchColor, view.notchOpacity, view.notchGrain);
    applyAppearance(view.appearance);
    setLanguage(view.shownLanguage);
  }

  takeUpdate(update: UpdateStatus): void {
    if (this.view !== null) this.view = { ...this.view, update };
  }

  refreshView(): void {
    invoke("reload_companions").catch(() => {});
    invoke<SettingsView>("get_settings").then(
      (view) => this.takeView(view),
      () => {
        // The previous view stays; the next change or focus tries again.
      },
    );
  }

  /**
   * Sends a command on behalf of a control. A rejection goes to the error line; the returned
   * promise never rejects and gives the reply, or undefined after a rejection.
   */
  async runCommand<T = unknown>(command: string, args: object = {}): Promise<T | undefined> {
    const outcome = await this.attempt<T>(command, args);
    return outcome.taken ? outcome.reply : undefined;
  }

  /**
   * Sends a command on behalf of a control and tells whether the back end took it; a refusal
   * goes to the error line. A form uses it to put the stored value back after a refusal.
   */
  async commandTaken(command: string, args: object = {}): Promise<boolean> {
    return (await this.attempt(command, args)).taken;
  }

  private async attempt<T>(
    command: string,
    args: object,
  ): Promise<{ taken: true; reply: T } | { taken: false }> {
    this.error = null;
    try {
      return { taken: true, reply: await invoke<T>(command, args) };
    } catch (reason) {
      this.error = errorText(reason);
      return { taken: false };
    }
  }

  /** The error line's close control, and any edit of a field after a refusal, take it away. */
  dismissError(): void {
    this.error = null;
  }

  async copyCrashReport(): Promise<void> {
    this.error = null;
    try {
      const report = await invoke<string>("crash_report");
      await this.deps.writeClipboard(report);
    } catch {
      this.error = t("settings.log.copy_failed");
      return;
    }
    this.copied = true;
    if (this.copiedTimer !== null) clearTimeout(this.copiedTimer);
    this.copiedTimer = setTimeout(() => {
      this.copied = false;
      this.copiedTimer = null;
    }, COPIED_MS);
  }

  choosePage(page: PageId): void {
    this.page = page;
    this.selectedModule = null;
    this.error = null;
  }

  /** Opens a module's detail page. */
  openModule(id: string): void {
    this.page = "modules";
    this.selectedModule = id;
  }

  /** Shows a notch look in the notch window until its next status snapshot. */
  previewLook(opacity: number, grain: number): void {
    emitTo("notch", "notch-look-preview", { opacity, grain }).catch(() => {});
  }

  /** Ends a card drag: a card dropped elsewhere sends the new order. */
  async endDrag(ids: readonly string[]): Promise<void> {
    const drag = this.drag;
    if (drag === null) return;
    this.drag = null;
    if (drag.to === drag.from) return;
    const order = dropOrder(ids, drag);
    this.pendingOrder = order;
    await this.runCommand("set_module_order", { order });
    if (this.pendingOrder === order) this.pendingOrder = null;
  }
}
