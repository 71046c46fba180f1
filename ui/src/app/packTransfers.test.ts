import { describe, expect, it, vi } from "vitest";

import type { Native } from "../native";
import {
  droppedModpack,
  exportFileName,
  exportWithDialog,
  importDroppedModpack,
  importWithDialog,
  mayCarryFiles,
  packUpdateSummary,
} from "./packTransfers";

function scripted(answer: unknown = { id: "new", name: "Imported" }) {
  const invoke = vi.fn(async () => answer);
  return { native: { invoke } as unknown as Pick<Native, "invoke">, invoke };
}

describe("imports and exports through the desktop dialogs", () => {
  it("asks for a modpack file or an instance folder and imports what was chosen", async () => {
    const { native, invoke } = scripted();
    const choose = vi.fn(async (_options: object): Promise<string | null> => "/home/p/Pack 1.mrpack");
    await expect(importWithDialog(native, choose, "mrpack")).resolves.toEqual({ id: "new", name: "Imported" });
    expect(choose.mock.calls[0][0]).toMatchObject({ filters: [{ extensions: ["mrpack"] }] });
    expect(invoke).toHaveBeenLastCalledWith("import_mrpack", { path: "/home/p/Pack 1.mrpack" });

    choose.mockResolvedValueOnce("/home/p/prism/instances/Old");
    await importWithDialog(native, choose, "instance");
    expect(choose.mock.calls[1][0]).toMatchObject({ directory: true });
    expect(invoke).toHaveBeenLastCalledWith("import_instance", { path: "/home/p/prism/instances/Old" });
  });

  it("does nothing when the player cancels a dialog", async () => {
    const { native, invoke } = scripted();
    const cancel = vi.fn(async () => null);
    await expect(importWithDialog(native, cancel, "instance")).resolves.toBeNull();
    await expect(
      exportWithDialog(native, cancel, { instanceId: "i", name: "P", versionId: "1", include: [] }),
    ).resolves.toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });

  it("exports to the chosen path with the pack's name and version as the suggested file", async () => {
    const { native, invoke } = scripted({ path: "/tmp/x.mrpack", files: 2, overrides: 3, sizeBytes: 10 });
    const save = vi.fn(async (_options: object): Promise<string | null> => "/tmp/x.mrpack");
    await exportWithDialog(native, save, { instanceId: "i", name: "My: Pack", versionId: "2.0", include: ["config"] });
    expect(save.mock.calls[0][0]).toMatchObject({ defaultName: "My_ Pack-2.0.mrpack" });
    expect(invoke).toHaveBeenCalledWith("export_mrpack", {
      instanceId: "i",
      name: "My: Pack",
      versionId: "2.0",
      include: ["config"],
      path: "/tmp/x.mrpack",
    });
  });

  it.each([
    ["Pack", "1.0.0", "Pack-1.0.0.mrpack"],
    ["a/b\\c", "1", "a_b_c-1.mrpack"],
    ["  ", "", "Modpack-1.0.0.mrpack"],
  ])("names the file of %j %j as %j", (name, version, file) => {
    expect(exportFileName(name, version)).toBe(file);
  });

  it("tells what an update changed and names the player's kept files", () => {
    const done = { versionId: "v2", versionNumber: "2.0", added: ["mods/n.jar"], updated: [], removed: ["mods/o.jar"], kept: [] };
    expect(packUpdateSummary(done)).toBe("Modpack updated to 2.0: 1 added, 0 updated, 1 removed");
    expect(packUpdateSummary({ ...done, kept: ["config/a.toml", "config/b.json"] })).toBe(
      "Modpack updated to 2.0: 1 added, 0 updated, 1 removed; kept your changes to config/a.toml, config/b.json",
    );
  });
});

describe("a modpack dropped on the window", () => {
  it("is imported from the path the window saw, by the name the page saw when it saw one", async () => {
    expect(droppedModpack([{ name: "skin.png" }, { name: "Pack.MRPACK" }])).toBe("Pack.MRPACK");
    expect(droppedModpack([{ name: "pack.zip" }])).toBeNull();
    expect([mayCarryFiles(["Files"]), mayCarryFiles(["text/uri-list", "text/html"]), mayCarryFiles(["text/plain"])]).toEqual([
      true,
      true,
      false,
    ]);

    const { native, invoke } = scripted();
    const paths = async () => ["/home/p/other/Pack.mrpack.txt", "/home/p/Downloads/Pack.mrpack"];
    await importDroppedModpack(native, paths, "Pack.mrpack");
    expect(invoke).toHaveBeenLastCalledWith("import_mrpack", { path: "/home/p/Downloads/Pack.mrpack" });
    // The web view hid the file from the page: the window's paths decide.
    await importDroppedModpack(native, async () => ["/home/p/a.png", "/home/p/B.MrPack"], null);
    expect(invoke).toHaveBeenLastCalledWith("import_mrpack", { path: "/home/p/B.MrPack" });
  });

  it("leaves drops without a modpack alone and refuses a file the window did not see", async () => {
    const { native, invoke } = scripted();
    await expect(importDroppedModpack(native, async () => ["/home/p/skin.png"], null)).resolves.toBeNull();
    await expect(importDroppedModpack(native, async () => [], "Pack.mrpack")).rejects.toThrow("use Import on the Library");
    expect(invoke).not.toHaveBeenCalled();
  });
});
