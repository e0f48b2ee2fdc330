// A fake shell for tests: records every message and answers commands from a table.
import { setTransport, type BridgeMessage } from "../ipc";

type Answer = (args: Record<string, unknown>) => unknown;

export class FakeBridge {
  readonly sent: BridgeMessage[] = [];
  private readonly answers = new Map<string, Answer>();

  constructor() {
    setTransport({ postMessage: (message) => this.receive(message) });
  }

  /** Answers `command` with a value, or with what `answer` returns (a rejected promise refuses). */
  on(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  /** Refuses `command` with an error text. */
  refuse(command: string, error: string): this {
    return this.on(command, () => Promise.reject(error));
  }

  /** Commands sent, with their arguments, in order. */
  commands(name?: string): { command: string; args: Record<string, unknown> }[] {
    return this.sent.flatMap((message) =>
      message.kind === "invoke" && (name === undefined || message.command === name)
        ? [{ command: message.command, args: message.args }]
        : [],
    );
  }

  events(): { target: string; event: string; payload: unknown }[] {
    return this.sent.flatMap((message) =>
      message.kind === "emit"
        ? [{ target: message.target, event: message.event, payload: message.payload }]
        : [],
    );
  }

  /** Pushes an event from the back end. */
  emit(name: string, payload: unknown): void {
    window.__quorvel?.emit(name, payload);
  }

  clear(): void {
    this.sent.length = 0;
  }

  close(): void {
    setTransport(null);
  }

  private receive(message: BridgeMessage): Promise<unknown> {
    this.sent.push(message);
    if (message.kind !== "invoke") return Promise.resolve(null);
    const answer = this.answers.get(message.command);
    // The shell replies with the JSON text of the value.
    return Promise.resolve(answer === undefined ? null : answer(message.args)).then((value) =>
      JSON.stringify(value ?? null),
    );
  }
}
