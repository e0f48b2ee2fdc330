// How the document starts: it learns which window it is in, styles itself for it and mounts
// that window's interface.
import { mount, unmount, type Component } from "svelte";
import { windowLabel, type WindowLabel } from "./ipc";
import { startCompanionStore } from "./lib/companions.svelte";
import { motion } from "./lib/motion.svelte";
import { moduleUis, type ModuleUis } from "./modules/registry";
import NotchShell from "./notch/NotchShell.svelte";
import SettingsApp from "./settings/SettingsApp.svelte";

function suppressContextMenu(event: Event): void {
  event.preventDefault();
}

/** Starts the document in `target`; returns what undoes it (the document itself never does). */
export function startDocument(target: HTMLElement, label: WindowLabel = windowLabel()): () => void {
  const doc = target.ownerDocument;
  const view = doc.defaultView;
  doc.documentElement.dataset.window = label;

  // The notch draws its own menus; the web view's menu (reload, inspect, ...) has no place
  // there. Caught at the window while capturing, so a component that stops the event cannot
  // let it through. The settings window keeps it for copying and pasting text.
  const suppress = label !== "settings";
  if (suppress) view?.addEventListener("contextmenu", suppressContextMenu, { capture: true });

  startCompanionStore();
  // Nothing moves while the window is not shown.
  const visibility = () => {
    motion.hidden = doc.visibilityState === "hidden";
    if (motion.hidden) doc.documentElement.dataset.hidden = "";
    else delete doc.documentElement.dataset.hidden;
  };
  visibility();
  doc.addEventListener("visibilitychange", visibility);

  const app: Component<{ moduleUis: ModuleUis }> = label === "settings" ? SettingsApp : NotchShell;
  const mounted = mount(app, { target, props: { moduleUis } });

  return () => {
    void unmount(mounted);
    if (suppress) view?.removeEventListener("contextmenu", suppressContextMenu, { capture: true });
    doc.removeEventListener("visibilitychange", visibility);
    delete doc.documentElement.dataset.window;
  };
}
