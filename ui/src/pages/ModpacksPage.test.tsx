import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { LauncherContext, type Launcher } from "../app/AppContext";
import { testLauncher } from "../app/testLauncher";
import { ModrinthClient } from "../lib/modrinth";
import { fakeBridge, type FakeBridge } from "../native/fake";
import { ModpacksPage } from "./ModpacksPage";

const packHit = { project_id: "pk1", title: "Crystal Pack", author: "someone", downloads: 4200, versions: ["1.20.1"], categories: ["fabric"] };
const release = { id: "v1", game_versions: ["1.20.1"], loaders: ["fabric"], files: [{ url: "http://files/p.mrpack", filename: "p.mrpack", primary: true }] };

function renderPage(bridge: FakeBridge, installModpackInstance: Launcher["installModpackInstance"]) {
  const fetcher = (async (input: RequestInfo | URL) => {
    const url = new URL(String(input));
    if (url.pathname === "/v2/search") return new Response(JSON.stringify({ hits: [packHit], total_hits: 1 }));
    return new Response(JSON.stringify([release]));
  }) as typeof fetch;
  const launcher = testLauncher(bridge, { catalogue: new ModrinthClient(() => "http://api", fetcher), installModpackInstance });
  render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <LauncherContext.Provider value={launcher}>
        <ModpacksPage />
      </LauncherContext.Provider>
    </QueryClientProvider>,
  );
}

afterEach(cleanup);

describe("Modpacks page", () => {
  it("counts the installing pack's files on its card from the native progress, ignoring other installs", async () => {
    let finish: (mods: unknown) => void = () => {};
    let instanceId = "";
    const bridge = fakeBridge({
      install_modpack: (args) => {
        instanceId = (args as { instanceId: string }).instanceId;
        return new Promise((resolve) => (finish = resolve));
      },
    });
    const installed = vi.fn(async () => {});
    renderPage(bridge, installed);
    fireEvent.click(await screen.findByTestId("pack-install"));
    await waitFor(() => expect(instanceId).not.toBe(""));
    const button = screen.getByTestId("pack-install");

    const progress = (id: string, stage: string, current: number, total: number) =>
      act(() => bridge.emit("modpack-progress", { stage, message: "", current, total, progress: 0, instance_id: id }));
    progress(instanceId, "preparing", 0, 0);
    expect(button.textContent).toBe(" Installing...");
    progress(instanceId, "downloading", 37, 150);
    expect(button.textContent).toBe(" Installing 37/150");
    progress("another-install", "downloading", 2, 9);
    expect(button.textContent).toBe(" Installing 37/150");

    await act(async () => finish([{ name: "sodium", file_name: "sodium.jar" }]));
    await waitFor(() => expect(button.textContent).toBe(" Installed"));
    expect(installed).toHaveBeenCalledWith(expect.objectContaining({ name: "Crystal Pack" }), expect.any(Array), instanceId);
    progress(instanceId, "downloading", 150, 150);
    expect(button.textContent).toBe(" Installed");
  });
});
