// Messages the player should read about the library: files the native side
// could not read and kept aside, or the page's old storage that could not
// be moved over. Each stays until the player dismisses it.

import type { Native } from "../native";
import { Observable } from "./observable";

export interface Notice {
  id: number;
  message: string;
}

export class NoticeStore extends Observable<Notice[]> {
  private counter = 0;

  constructor(
    private readonly native: Pick<Native, "invoke" | "listen">,
    private readonly log: (prefix: string, error: unknown) => void = (prefix, error) => console.error(prefix, error),
  ) {
    super([]);
  }

  // Any change may have found a file it could not read.
  attach(): () => void {
    return this.native.listen("library-changed", () => void this.take());
  }

  // Asks the native side for its new messages; each is answered once.
  async take(): Promise<void> {
    let messages: string[];
    try {
      messages = await this.native.invoke("take_library_notices");
    } catch (error) {
      this.log("Could not read the library's notices:", error);
      return;
    }
    for (const message of messages) this.add(message);
  }

  add(message: string): void {
    this.set([...this.get(), { id: ++this.counter, message }]);
  }

  dismiss(id: number): void {
    this.set(this.get().filter((n) => n.id !== id));
  }
}
