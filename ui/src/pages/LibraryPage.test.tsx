import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { LauncherContext, type Launcher } from "../app/AppContext";
import { testLauncher } from "../app/testLauncher";
import { setBridge, type InstanceSettings } from "../native";
import { instanceRecord, libraryBridge, type LibraryBridge } from "../native/fakeLibrary";
import { FIRST_ROWS, LibraryPage } from "./LibraryPage";

let bridge: LibraryBridge;
let launcher: Launcher;
let deleteAnswer: () => unknown;
let shortcutAnswer: () => unknown;

const JAVA_17 = { path: "/usr/lib/jvm/java-17/bin/java", majorVersion: 17, source: "system" as const };
const JAVA_21 = { path: "/home/p/.local/share/emberwick/runtimes/java-21/bin/java", majorVersion: 21, source: "runtimes" as const };

beforeEach(async () => {
  deleteAnswer = () => ({ trashed: true, path: "/home/p/.local/share/Trash/files/A", message: "Moved to the trash" });
  shortcutAnswer = () => ({ path: "/home/p/Desktop/A.desktop" });
  bridge = libraryBridge(
    {
      launch_instance: () => ({ success: true, message: "", pid: 1 }),
      load_account_tokens: () => ({ access_token: "a", refresh_token: "r" }),
      toggle_mod_file: () => null,
      delete_mod_file: () => {
        throw "Failed to delete mod: busy";
      },
      delete_instance: (args) => {
        const answer = deleteAnswer();
        bridge.library.instances = bridge.library.instances.filter((i) => i.id !== (args as { instanceId: string }).instanceId);
        return answer;
      },
      create_desktop_shortcut: () => shortcutAnswer(),
      check_mod_updates: () => ({
        updates: ["x.jar", "y.jar"].map((fileName) => ({
          fileName,
          projectId: fileName,
          name: fileName,
          currentVersion: "1",
          newVersionId: `${fileName}-2`,
          newVersion: "2",
          enabled: true,
        })),
        unknown: [],
      }),
      // Replaces the files as the native side does and answers their new names.
      update_mods: (args) => {
        const { instanceId, fileNames = [] } = args as { instanceId: string; fileNames?: string[] };
        const record = bridge.library.instances.find((i) => i.id === instanceId)!;
        record.mods = record.mods.map((m) => (fileNames.includes(m.fileName) ? { ...m, fileName: m.fileName.replace(".jar", "-2.jar") } : m));
        bridge.emit("library-changed", { part: "instances" });
        return fileNames.map((fileName) => ({ fileName, ok: true, newFileName: fileName.replace(".jar", "-2.jar") }));
      },
    },
    {
      accounts: { accounts: [{ uuid: "u", username: "P", type: "microsoft", expiresAt: Date.now() + 1e9 }], activeId: "u" },
      java: [JAVA_17, JAVA_21],
      settings: { defaultRamMb: 3072, defaultJvmArgs: "-XX:+UseZGC" },
    },
  );
  setBridge(bridge);
  launcher = testLauncher(bridge);
  await Promise.all([launcher.accounts.load(), launcher.settings.load()]);
});

afterEach(() => {
  cleanup();
  setBridge(null);
});

const renderPage = () =>
  render(
    <LauncherContext.Provider value={launcher}>
      <LibraryPage />
    </LauncherContext.Provider>,
  );

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const create = (name: string, loader = "vanilla") => act(() => launcher.instances.createInstance({ name, version: "1.20.1", loader }));
const field = (testId: string) => screen.getByTestId(testId) as HTMLInputElement;

describe("Library page", () => {
  it("offers Kill on the running instance and a disabled Launching button on the others", async () => {
    const a = await create("A");
    const b = await create("B");
    renderPage();
    await act(() => launcher.launch.launchInstance(a));
    act(() => launcher.instances.setSelectedId(a.id));
    expect(screen.getByTestId("instance-kill").textContent?.trim()).toBe("Kill");
    expect(screen.getByTestId("progress-message").textContent).toBe("Game is running");
    act(() => launcher.instances.setSelectedId(b.id));
    const play = screen.getByTestId("instance-play") as HTMLButtonElement;
    expect(play.textContent?.trim()).toBe("Launching");
    expect(play.disabled).toBe(true);
    expect(screen.getByTestId("instance-running-dot")).toBeTruthy();
  });

  it("switches a mod with its new state and keeps the list when a removal fails", async () => {
    const a = await create("A", "fabric");
    await act(() => launcher.instances.addMod(a.id, { id: "m", name: "Mod", version: "1", fileName: "m.jar", source: "modrinth", enabled: true }));
    renderPage();
    fireEvent.click(screen.getByTestId("header-mods"));
    fireEvent.click(screen.getByTestId("mod-toggle"));
    await waitFor(() => expect(launcher.instances.find(a.id)?.mods[0].enabled).toBe(false));
    expect(bridge.calls.find((c) => c.name === "toggle_mod_file")?.args).toEqual({ instanceId: a.id, fileName: "m.jar", enable: false });
    expect(bridge.calls.find((c) => c.name === "set_instance_mod_enabled")?.args).toEqual({ instanceId: a.id, modId: "m", enabled: false });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByTestId("mod-remove"));
    await settle();
    expect(launcher.instances.find(a.id)?.mods.length).toBe(1);
    expect(bridge.calls.some((c) => c.name === "remove_instance_mod")).toBe(false);
    log.mockRestore();
  });

  it("updates one mod of the panel by its file alone, and shows another instance nothing found for the first", async () => {
    const mod = (fileName: string) => ({ id: fileName, name: fileName, version: "1", fileName, source: "modrinth" as const, enabled: true });
    const b = await create("B", "fabric");
    await act(() => launcher.instances.addMod(b.id, mod("x.jar")));
    const a = await create("A", "fabric");
    await act(() => launcher.instances.addMod(a.id, mod("x.jar")));
    await act(() => launcher.instances.addMod(a.id, mod("y.jar")));
    renderPage();
    fireEvent.click(screen.getByTestId("header-mods"));
    fireEvent.click(screen.getByTestId("mods-check-updates"));
    expect((await screen.findByTestId("mod-update-y.jar")).textContent).toBe("Update to 2");

    fireEvent.click(screen.getByTestId("mod-update-y.jar"));
    await waitFor(() => expect(screen.queryByTestId("mod-update-y.jar")).toBeNull());
    expect(bridge.calls.filter((c) => c.name === "update_mods").map((c) => c.args)).toStrictEqual([{ instanceId: a.id, fileNames: ["y.jar"] }]);
    await waitFor(() => expect(launcher.instances.find(a.id)!.mods.map((m) => m.fileName)).toEqual(["x.jar", "y-2.jar"]));
    expect(screen.getByTestId("mod-update-x.jar")).toBeTruthy();
    expect(screen.getByTestId("mods-update-all").textContent).toBe("Update all (1)");

    act(() => launcher.instances.setSelectedId(b.id));
    expect(screen.getAllByTestId("mod-row").map((r) => r.dataset.fileName)).toEqual(["x.jar"]);
    expect(screen.queryByTestId("mod-update-x.jar")).toBeNull();
    expect(screen.queryByTestId("mods-update-all")).toBeNull();
  });

  it("renames on Enter with the trimmed text and ignores an empty one", async () => {
    const a = await create("Old");
    renderPage();
    fireEvent.click(screen.getByTestId("instance-rename"));
    fireEvent.change(screen.getByTestId("instance-rename-input"), { target: { value: "   " } });
    fireEvent.keyDown(screen.getByTestId("instance-rename-input"), { key: "Enter" });
    fireEvent.click(screen.getByTestId("instance-rename"));
    fireEvent.change(screen.getByTestId("instance-rename-input"), { target: { value: "  New name " } });
    fireEvent.keyDown(screen.getByTestId("instance-rename-input"), { key: "Enter" });
    await waitFor(() => expect(launcher.instances.find(a.id)?.name).toBe("New name"));
    expect(bridge.calls.filter((c) => c.name === "update_instance").map((c) => c.args)).toEqual([{ instanceId: a.id, name: "New name" }]);
  });

  it("shows the last start and the play time the native side booked", async () => {
    await create("A");
    renderPage();
    expect(screen.queryByTestId("instance-last-played")).toBeNull();
    expect(screen.queryByTestId("instance-playtime")).toBeNull();
    bridge.library.instances[0] = { ...bridge.library.instances[0], lastPlayed: Date.now() - 3 * 60_000, totalPlaytime: 3900 };
    act(() => bridge.emit("library-changed", { part: "instances" }));
    await waitFor(() => expect(screen.getByTestId("instance-playtime").textContent).toBe("1h 5m played"));
    expect(screen.getByTestId("instance-last-played").textContent?.trim()).toBe("3m ago");
  });

  it.each([
    ["a shortcut made", "instance-shortcut", () => {}, "Shortcut created", "status"],
    [
      "a shortcut refused",
      "instance-shortcut",
      () => {
        shortcutAnswer = () => {
          throw "The desktop folder is not writable";
        };
      },
      "Could not create the shortcut: The desktop folder is not writable",
      "alert",
    ],
    [
      "a folder that could not go to the trash",
      "instance-delete",
      () => {
        deleteAnswer = () => ({ trashed: false, path: null, message: "There is no trash here; the folder was deleted for good" });
      },
      "There is no trash here; the folder was deleted for good",
      "alert",
    ],
  ])("tells about %s", async (_, button, prepare, text, role) => {
    prepare();
    await create("A");
    renderPage();
    fireEvent.click(screen.getByTestId(button));
    const toast = await screen.findByTestId("library-toast");
    expect(toast.textContent).toBe(text);
    expect(toast.getAttribute("role")).toBe(role);
  });

  it("paints a large library's first rows at once and the rest over the next frames", async () => {
    bridge.library.instances = Array.from({ length: 300 }, (_, i) =>
      instanceRecord({ id: `i${i}`, name: `Instance ${i}`, createdAt: i }),
    );
    await act(() => launcher.instances.load());
    renderPage();
    expect(screen.getAllByTestId("instance-row")).toHaveLength(FIRST_ROWS);
    expect(screen.getByTestId("instance-count").textContent).toBe("300 instances");
    await waitFor(() => expect(screen.getAllByTestId("instance-row")).toHaveLength(300), { timeout: 5000 });
    expect(screen.getAllByTestId("instance-row")[299].textContent).toContain("Instance 299");
  });

  it("says nothing when a deleted instance's folder went to the trash", async () => {
    await create("A");
    renderPage();
    fireEvent.click(screen.getByTestId("instance-delete"));
    await waitFor(() => expect(screen.queryByTestId("instance-row")).toBeNull());
    expect(screen.queryByTestId("library-toast")).toBeNull();
  });
});

describe("Instance Settings", () => {
  const open = async (settings: Partial<InstanceSettings> = {}) => {
    const a = await create("A");
    await act(() => launcher.instances.updateSettings(a.id, settings));
    bridge.calls.length = 0;
    renderPage();
    fireEvent.click(screen.getByTestId("header-settings"));
    await screen.findByText("Instance Settings");
    await settle();
    return a.id;
  };
  const saved = () => bridge.calls.filter((c) => c.name === "update_instance").map((c) => c.args);

  it("hands every setting back to the launcher with Automatic, Use launcher default and empty fields", async () => {
    const id = await open({ javaPath: JAVA_17.path, ramMb: 6144, jvmArgs: "-Xss2m", windowWidth: 1280, windowHeight: 720 });
    expect(field("instance-settings-java").value).toBe(JAVA_17.path);
    expect(field("instance-settings-ram").value).toBe("6144");
    expect(field("instance-settings-width").value).toBe("1280");
    fireEvent.change(field("instance-settings-java"), { target: { value: "" } });
    fireEvent.click(field("instance-settings-ram-default"));
    expect(field("instance-settings-ram").disabled).toBe(true);
    fireEvent.change(field("instance-settings-jvm"), { target: { value: "  " } });
    fireEvent.change(field("instance-settings-width"), { target: { value: "" } });
    fireEvent.change(field("instance-settings-height"), { target: { value: "" } });
    fireEvent.click(screen.getByTestId("instance-settings-save"));
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toEqual({
      instanceId: id,
      settings: { javaPath: null, ramMb: null, jvmArgs: null, windowWidth: null, windowHeight: null },
    });
    // The dialog closes once saved (after its exit animation).
    await waitFor(() => expect(screen.queryByText("Instance Settings")).toBeNull(), { timeout: 3000 });
  });

  it("offers the Java installations found, and saves a chosen file, memory, arguments and window size", async () => {
    const id = await open();
    const java = field("instance-settings-java") as unknown as HTMLSelectElement;
    expect([...java.options].map((o) => o.textContent)).toEqual([
      "Automatic",
      `Java 17 — ${JAVA_17.path}`,
      `Java 21 — ${JAVA_21.path}`,
      "Choose a file…",
    ]);
    // The slider starts from the launcher's memory once its default is left.
    expect(field("instance-settings-ram").value).toBe("3072");
    expect(field("instance-settings-jvm").placeholder).toBe("-XX:+UseZGC");
    fireEvent.change(java, { target: { value: java.options[3].value } });
    const chosen = Object.assign(new File([""], "java"), { path: "/opt/jdk-22/bin/java" });
    fireEvent.change(screen.getByTestId("instance-settings-java-chooser"), { target: { files: [chosen] } });
    expect(java.value).toBe("/opt/jdk-22/bin/java");
    fireEvent.click(field("instance-settings-ram-default"));
    fireEvent.change(field("instance-settings-ram"), { target: { value: "8192" } });
    fireEvent.change(field("instance-settings-jvm"), { target: { value: " -Xss2m " } });
    fireEvent.change(field("instance-settings-width"), { target: { value: "1280" } });
    fireEvent.change(field("instance-settings-height"), { target: { value: "720" } });
    fireEvent.click(screen.getByTestId("instance-settings-save"));
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toEqual({
      instanceId: id,
      settings: { javaPath: "/opt/jdk-22/bin/java", ramMb: 8192, jvmArgs: "-Xss2m", windowWidth: 1280, windowHeight: 720 },
    });
  });

  it("shows the native side's refusal in the dialog and keeps it open", async () => {
    await open();
    bridge.invoke = ((original) => (name: string, args: unknown) =>
      name === "update_instance" ? Promise.reject("Java not found at /nowhere/java") : original(name, args))(bridge.invoke.bind(bridge));
    fireEvent.click(screen.getByTestId("instance-settings-save"));
    expect((await screen.findByTestId("instance-settings-error")).textContent).toBe("Java not found at /nowhere/java");
    expect(screen.getByText("Instance Settings")).toBeTruthy();
  });

  it("refuses a window size that is not a whole number of pixels without asking", async () => {
    await open();
    fireEvent.change(field("instance-settings-width"), { target: { value: "-5" } });
    fireEvent.click(screen.getByTestId("instance-settings-save"));
    expect(screen.getByTestId("instance-settings-error").textContent).toContain("whole number of pixels");
    expect(saved()).toEqual([]);
  });
});
