// Whether anything in the page may move. Nothing does while the window is not shown (hidden,
// or under a fullscreen window) or while the notch is tucked away against its edge: a frame
// nobody sees still costs a wake-up and a redraw.
class Motion {
  hidden = $state(false);
  tucked = $state(false);

  get allowed(): boolean {
    return !this.hidden && !this.tucked;
  }
}

export const motion = new Motion();
