import { afterEach, describe, expect, it } from "vitest";

import { fakeBridge } from "./fake";
import { invoke, listen, setBridge } from "./index";

afterEach(() => setBridge(null));

describe("native contract", () => {
  it("sends the command's name and argument object and resolves with its result", async () => {
    const bridge = fakeBridge({ toggle_mod_file: () => null, get_data_dir: () => "/home/p/.local/share/varnock-launcher" });
    setBridge(bridge);
    await expect(invoke("get_data_dir")).resolves.toBe("/home/p/.local/share/varnock-launcher");
    await invoke("toggle_mod_file", { instanceId: "i", fileName: "a.jar", enable: false });
    expect(bridge.calls).toEqual([
      { name: "get_data_dir", args: {} },
      { name: "toggle_mod_file", args: { instanceId: "i", fileName: "a.jar", enable: false } },
    ]);
  });

  it("rejects with the native error message unchanged", async () => {
    setBridge(
      fakeBridge({
        delete_mod_file: () => {
          throw "Delete failed: No such file or directory";
        },
      }),
    );
    await expect(invoke("delete_mod_file", { instanceId: "i", fileName: "x.jar" })).rejects.toBe(
      "Delete failed: No such file or directory",
    );
  });

  it("delivers events to every listener until each unsubscribes", () => {
    const bridge = fakeBridge();
    setBridge(bridge);
    const first: string[] = [];
    const second: string[] = [];
    const stopFirst = listen("game-log", (p) => first.push(p.line));
    listen("game-log", (p) => second.push(p.line));
    bridge.emit("game-log", { level: "info", line: "one" });
    stopFirst();
    bridge.emit("game-log", { level: "info", line: "two" });
    expect(first).toEqual(["one"]);
    expect(second).toEqual(["one", "two"]);
  });

  it("fails clearly when the page runs outside the launcher", () => {
    expect(() => invoke("get_data_dir")).toThrow("native bridge is not available");
  });
});
