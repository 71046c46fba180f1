import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { LauncherContext, type Launcher } from "../app/AppContext";
import { LaunchController } from "../app/launch";
import { SignInController } from "../app/signIn";
import { ModrinthClient } from "../lib/modrinth";
import { setBridge } from "../native";
import { fakeBridge, type FakeBridge } from "../native/fake";
import { AccountStore } from "../stores/accounts";
import { InstanceStore } from "../stores/instances";
import { LibraryPage } from "./LibraryPage";

let bridge: FakeBridge;
let launcher: Launcher;

beforeEach(async () => {
  localStorage.clear();
  bridge = fakeBridge({
    save_account_tokens: () => null,
    launch_game: () => ({ success: true, message: "", pid: 1 }),
    toggle_mod_file: () => null,
    delete_mod_file: () => {
      throw "Failed to delete mod: busy";
    },
  });
  setBridge(bridge);
  const accounts = new AccountStore(bridge);
  await accounts.addAccount({ uuid: "u", username: "P", accessToken: "a", refreshToken: "r", type: "microsoft", expiresAt: Date.now() + 1e9 });
  const instances = new InstanceStore();
  const win = { hide: async () => null, show: async () => null, setFocus: async () => null };
  const launch = new LaunchController({ native: bridge, window: win, accounts, instances, navigate: () => {}, fileHost: () => "" });
  launch.attach();
  launcher = {
    native: bridge,
    accounts,
    instances,
    launch,
    signIn: new SignInController(bridge, accounts),
    catalogue: new ModrinthClient(() => ""),
    updates: null as never,
    installModpackInstance: () => {},
    navigate: () => {},
    openNewInstance: () => {},
  };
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

describe("Library page", () => {
  it("offers Kill on the running instance and a disabled Launching button on the others", async () => {
    const a = launcher.instances.createInstance({ name: "A", version: "1.20.1", loader: "vanilla" });
    const b = launcher.instances.createInstance({ name: "B", version: "1.20.1", loader: "vanilla" });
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
    const a = launcher.instances.createInstance({ name: "A", version: "1.20.1", loader: "fabric" });
    launcher.instances.addMod(a.id, { id: "m", name: "Mod", version: "1", fileName: "m.jar", source: "modrinth", enabled: true });
    renderPage();
    fireEvent.click(screen.getByTestId("header-mods"));
    fireEvent.click(screen.getByTestId("mod-toggle"));
    await waitFor(() => expect(launcher.instances.find(a.id)?.mods[0].enabled).toBe(false));
    expect(bridge.calls.find((c) => c.name === "toggle_mod_file")?.args).toEqual({ instanceId: a.id, fileName: "m.jar", enable: false });
    fireEvent.click(screen.getByTestId("mod-remove"));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(launcher.instances.find(a.id)?.mods.length).toBe(1);
  });

  it("renames on Enter with the trimmed text and ignores an empty one", () => {
    const a = launcher.instances.createInstance({ name: "Old", version: "1.20.1", loader: "vanilla" });
    renderPage();
    fireEvent.click(screen.getByTestId("instance-rename"));
    const field = screen.getByTestId("instance-rename-input");
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(launcher.instances.find(a.id)?.name).toBe("Old");
    fireEvent.click(screen.getByTestId("instance-rename"));
    fireEvent.change(screen.getByTestId("instance-rename-input"), { target: { value: "  New name " } });
    fireEvent.keyDown(screen.getByTestId("instance-rename-input"), { key: "Enter" });
    expect(launcher.instances.find(a.id)?.name).toBe("New name");
  });
});
