import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { LauncherContext, type Launcher } from "../app/AppContext";
import { testLauncher } from "../app/testLauncher";
import { ModrinthClient } from "../lib/modrinth";
import { libraryBridge, type LibraryBridge } from "../native/fakeLibrary";
import type { InstanceStore } from "../stores/instances";
import { ModsPage } from "./ModsPage";

const rawHit = (id: string, title: string) => ({ project_id: id, title, author: "someone", downloads: 1234, versions: ["1.20.1"] });
const rawVersion = (n: number) => ({
  id: `v${n}`,
  version_number: `1.${n}`,
  game_versions: ["1.20.1", "1.20", "1.19.4"],
  loaders: ["fabric"],
  files: [{ url: `http://files/m-1.${n}.jar`, filename: `m-1.${n}.jar`, primary: true }],
});

let searches: URL[];
let versionReads: URL[];
let bridge: LibraryBridge;
let instances: InstanceStore;

function launcher(): Launcher {
  const fetcher = (async (input: RequestInfo | URL) => {
    const url = new URL(String(input));
    if (url.pathname === "/v2/search") {
      searches.push(url);
      const query = url.searchParams.get("query");
      const hits = query === "" ? [rawHit("T1", "Trending One")] : query === "nothing" ? [] : [rawHit("AA", "Alpha"), rawHit("BB", "Beta")];
      return new Response(JSON.stringify({ hits, total_hits: hits.length }));
    }
    versionReads.push(url);
    return new Response(JSON.stringify(Array.from({ length: 10 }, (_, i) => rawVersion(i))));
  }) as typeof fetch;
  return { ...shared, catalogue: new ModrinthClient(() => "http://api", fetcher) };
}

let shared: Launcher;

const renderPage = () =>
  render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <LauncherContext.Provider value={launcher()}>
        <ModsPage />
      </LauncherContext.Provider>
    </QueryClientProvider>,
  );

beforeEach(() => {
  searches = [];
  versionReads = [];
  bridge = libraryBridge({
    download_mod: (args) => {
      if ((args as { filename: string }).filename === "m-1.1.jar") throw "Download failed: HTTP 404";
      return { success: true, path: "", message: "" };
    },
  });
  shared = testLauncher(bridge);
  instances = shared.instances;
});

afterEach(cleanup);

const type = (text: string) => fireEvent.change(screen.getByTestId("search-input"), { target: { value: text } });

describe("Mods page", () => {
  it("without an instance lists trending hits unfiltered, offers no install and counts no mods", async () => {
    renderPage();
    await screen.findByText("Trending One");
    expect(screen.getByTestId("mods-no-instance").textContent).toBe("💡 Select an instance first to browse or manage mods");
    expect(screen.queryByTestId("hit-install")).toBeNull();
    expect(screen.getByTestId("tab-installed").textContent).toBe("Installed (0)");
    expect(searches[0].searchParams.get("limit")).toBe("12");
    expect(JSON.parse(searches[0].searchParams.get("facets")!)).toEqual([["project_type:mod"]]);
    expect(screen.getByTestId("hit-downloads").textContent?.trim()).toBe("1.2K");
  });

  it("searches once, 300 ms after the last keystroke, narrowed by the instance", async () => {
    await instances.createInstance({ name: "Fab", version: "1.20.1", loader: "fabric" });
    renderPage();
    await screen.findByText("Trending One");
    const before = searches.length;
    type("al");
    await new Promise((r) => setTimeout(r, 200));
    type("alpha");
    await new Promise((r) => setTimeout(r, 200));
    expect(searches.length).toBe(before);
    await screen.findByText("Alpha");
    const sent = searches.slice(before);
    expect(sent.map((u) => u.searchParams.get("query"))).toEqual(["alpha"]);
    expect(JSON.parse(sent[0].searchParams.get("facets")!)).toEqual([["project_type:mod"], ["versions:1.20.1"], ["categories:fabric"]]);
    expect(screen.getByTestId("mods-instance-line").textContent).toBe("Fab · 1.20.1 / fabric");

    type("nothing");
    expect(await screen.findByText('No mods found for "nothing"')).toBeTruthy();
  });

  it("opens one version panel at a time with eight versions, installs one and marks the hit", async () => {
    const target = await instances.createInstance({ name: "Fab", version: "1.20.1", loader: "fabric" });
    renderPage();
    type("a");
    await screen.findByText("Alpha");
    const [alpha, beta] = screen.getAllByTestId("mod-hit");
    fireEvent.click(within(alpha).getByTestId("hit-install"));
    const rows = await within(alpha).findAllByTestId("version-row");
    expect(rows).toHaveLength(8);
    expect(rows[0].textContent).toContain("1.20.1, 1.20");
    expect(versionReads[0].searchParams.get("game_versions")).toBe('["1.20.1"]');
    fireEvent.click(within(beta).getByTestId("hit-install"));
    await within(beta).findAllByTestId("version-row");
    expect(within(alpha).queryByTestId("version-panel")).toBeNull();

    fireEvent.click(within(beta).getAllByTestId("version-row")[0]);
    await within(screen.getAllByTestId("mod-hit")[1]).findByTestId("hit-installed");
    expect(screen.queryByTestId("version-panel")).toBeNull();
    expect(instances.find(target.id)!.mods.map((m) => [m.id, m.fileName])).toEqual([["modrinth-BB", "m-1.0.jar"]]);
    expect(screen.getByTestId("tab-installed").textContent).toBe("Installed (1)");
  });

  it("reports a failed install in a blocking alert and records nothing", async () => {
    const target = await instances.createInstance({ name: "Fab", version: "1.20.1", loader: "fabric" });
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    renderPage();
    type("a");
    await screen.findByText("Alpha");
    fireEvent.click(within(screen.getAllByTestId("mod-hit")[0]).getByTestId("hit-install"));
    fireEvent.click((await screen.findAllByTestId("version-row"))[1]);
    await waitFor(() => expect(alert).toHaveBeenCalledWith("Failed to install Alpha: Download failed: HTTP 404"));
    expect(log).toHaveBeenCalledWith("Failed to install mod:", "Download failed: HTTP 404");
    expect(instances.find(target.id)!.mods).toEqual([]);
    alert.mockRestore();
    log.mockRestore();
  });

  it("counts the chosen filters on the badge and Clear resets both", async () => {
    renderPage();
    fireEvent.click(screen.getByTestId("filters-button"));
    fireEvent.change(screen.getByTestId("filter-category"), { target: { value: "magic" } });
    fireEvent.change(screen.getByTestId("filter-sort"), { target: { value: "downloads" } });
    expect(screen.getByTestId("filters-badge").textContent).toBe("2");
    await waitFor(() => expect(searches.at(-1)!.searchParams.get("index")).toBe("downloads"));
    expect(JSON.parse(searches.at(-1)!.searchParams.get("facets")!)).toEqual([["project_type:mod"], ["categories:magic"]]);
    act(() => fireEvent.click(screen.getByTestId("filters-clear")));
    expect(screen.queryByTestId("filters-badge")).toBeNull();
    expect(screen.queryByTestId("filters-clear")).toBeNull();
  });
});
