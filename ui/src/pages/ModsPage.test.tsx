import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { LauncherContext, type Launcher } from "../app/AppContext";
import { testLauncher } from "../app/testLauncher";
import { ModrinthClient } from "../lib/modrinth";
import type { MissingDependency } from "../native";
import { instanceRecord, libraryBridge, type LibraryBridge } from "../native/fakeLibrary";
import type { InstanceStore } from "../stores/instances";
import { ModsPage } from "./ModsPage";

const rawHit = (id: string, title: string) => ({ project_id: id, title, author: "someone", downloads: 1234, versions: ["1.20.1"] });
// A version's id names its project, so that the fake install knows what it
// installs.
const rawVersion = (project: string, n: number) => ({
  id: `${project}:v${n}`,
  version_number: `1.${n}`,
  game_versions: ["1.20.1", "1.20", "1.19.4"],
  loaders: ["fabric"],
  files: [{ url: `http://files/m-1.${n}.jar`, filename: `m-1.${n}.jar`, primary: true }],
});

let searches: URL[];
let versionReads: URL[];
let bridge: LibraryBridge;
let checkAnswer: () => unknown;
let updateAnswer: (args: { instanceId: string; fileNames?: string[] }) => unknown;
let installAnswer: ((instanceId: string) => Promise<{ alreadyPresent: string[]; missing: MissingDependency[] }>) | undefined;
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
    const project = url.pathname.split("/")[3];
    return new Response(JSON.stringify(Array.from({ length: 10 }, (_, i) => rawVersion(project, i))));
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
  installAnswer = undefined;
  bridge = libraryBridge({
    check_mod_updates: () => checkAnswer(),
    update_mods: (args) => updateAnswer(args as { instanceId: string; fileNames?: string[] }),
    // Records the chosen version's mod as the native side does, after
    // whatever the test wants to happen while the install runs.
    install_mod: async (args) => {
      const { instanceId, versionId } = args as { instanceId: string; versionId: string };
      const [project, version] = versionId.split(":");
      const n = Number(version.slice(1));
      if (n === 1) throw "Download failed: HTTP 404";
      const answer = (await installAnswer?.(instanceId)) ?? { alreadyPresent: [], missing: [] };
      const mod = { id: `modrinth-${project}`, name: project, version: `1.${n}`, fileName: `m-1.${n}.jar`, source: "modrinth" as const, sourceId: project, enabled: true };
      const record = bridge.library.instances.find((i) => i.id === instanceId)!;
      record.mods = [...record.mods, mod];
      bridge.emit("library-changed", { part: "instances" });
      return { installed: [mod], ...answer };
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
    expect(bridge.calls.filter((c) => c.name === "install_mod").map((c) => c.args)).toEqual([{ instanceId: target.id, versionId: "BB:v0" }]);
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

  it("names the other files while the install runs, then what it could not find", async () => {
    const target = await instances.createInstance({ name: "Fab", version: "1.20.1", loader: "fabric" });
    let finish!: () => void;
    installAnswer = (instanceId) => {
      const land = (name: string, onto = instanceId) => act(() => bridge.emit("mod-install-progress", { instanceId: onto, name, done: true }));
      land("Fabric API");
      land("Beta");
      land("Elsewhere", "another-instance");
      land("Cloth Config");
      land("Fabric API");
      return new Promise((resolve) => {
        finish = () =>
          resolve({
            alreadyPresent: [],
            missing: [
              { projectId: "mOgUt4GM", name: "Mod Menu", reason: "no version for 1.20.1 Fabric" },
              { projectId: "P7dR8mSH", reason: "not in the catalogue" },
            ],
          });
      });
    };
    renderPage();
    type("b");
    await screen.findByText("Beta");
    const beta = () => screen.getAllByTestId("mod-hit")[1];
    fireEvent.click(within(beta()).getByTestId("hit-install"));
    fireEvent.click((await within(beta()).findAllByTestId("version-row"))[0]);

    const also = await within(beta()).findByTestId("mod-also-installing");
    expect(also.textContent).toBe("Also installing: Fabric API, Cloth Config");
    expect(within(beta()).queryByTestId("mod-missing")).toBeNull();

    await act(async () => finish());
    await within(beta()).findByTestId("hit-installed");
    expect(within(beta()).queryByTestId("mod-also-installing")).toBeNull();
    expect(within(beta()).getByTestId("mod-missing").textContent).toBe(
      "Missing: Mod Menu — no version for 1.20.1 Fabric; P7dR8mSH — not in the catalogue",
    );
    expect(instances.find(target.id)!.mods.map((m) => m.id)).toEqual(["modrinth-BB"]);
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

describe("Mods page updates", () => {
  const mod = (fileName: string, name: string) => ({ id: `modrinth-${name}`, name, version: "1.0", fileName, source: "modrinth" as const, sourceId: name, enabled: true });
  const update = (fileName: string, name: string, newVersion: string) => ({
    fileName,
    projectId: name,
    name,
    currentVersion: "1.0",
    newVersionId: `${name}-${newVersion}`,
    newVersion,
    enabled: true,
  });
  const row = (fileName: string) => screen.getAllByTestId("installed-row").find((r) => r.dataset.fileName === fileName)!;

  beforeEach(async () => {
    bridge.library.instances.push(
      instanceRecord({ id: "fab", name: "Fab", loader: "fabric", mods: [mod("a.jar", "Alpha"), mod("b.jar", "Beta"), mod("local.jar", "Local")] }),
    );
    await act(() => instances.load());
  });

  it("marks what a check found, updates all in one call and keeps a failed file's reason on its row", async () => {
    let found!: () => void;
    checkAnswer = () =>
      new Promise((resolve) => {
        found = () => resolve({ updates: [update("a.jar", "Alpha", "2.0"), update("b.jar", "Beta", "3.1")], unknown: ["local.jar"] });
      });
    // Alpha's file is replaced and recorded as the native side does, though
    // a mod it now requires could not be found; Beta's new file fails its
    // digest check.
    updateAnswer = ({ instanceId }) => {
      const record = bridge.library.instances.find((i) => i.id === instanceId)!;
      record.mods = record.mods.map((m) => (m.fileName === "a.jar" ? { ...m, version: "2.0", fileName: "a-2.0.jar" } : m));
      bridge.emit("library-changed", { part: "instances" });
      return [
        { fileName: "a.jar", ok: true, newFileName: "a-2.0.jar", error: "Updated, but some mods it requires could not be installed: Cloth" },
        { fileName: "b.jar", ok: false, error: "Digest mismatch for b-3.1.jar" },
      ];
    };
    renderPage();
    fireEvent.click(screen.getByTestId("tab-installed"));
    const check = screen.getByTestId("mods-check-updates") as HTMLButtonElement;
    fireEvent.click(check);
    await waitFor(() => expect(check.textContent).toBe("Checking..."));
    expect(check.disabled).toBe(true);

    await act(async () => found());
    expect(check.textContent).toBe("Check for updates");
    expect(within(row("a.jar")).getByTestId("mod-update-a.jar").textContent).toBe("Update to 2.0");
    expect(within(row("b.jar")).getByTestId("mod-update-b.jar").textContent).toBe("Update to 3.1");
    expect(within(row("local.jar")).queryByRole("button", { name: /Update to/ })).toBeNull();
    expect(screen.getByTestId("mods-updates-note").textContent).toBe("1 mod not in the catalogue");
    expect(screen.getByTestId("mods-update-all").textContent).toBe("Update all (2)");
    // The marks outlast a look at the catalogue.
    fireEvent.click(screen.getByTestId("tab-browse"));
    fireEvent.click(screen.getByTestId("tab-installed"));
    expect(screen.getByTestId("mods-update-all").textContent).toBe("Update all (2)");

    fireEvent.click(screen.getByTestId("mods-update-all"));
    await waitFor(() => expect(screen.getByTestId("mods-update-all").textContent).toBe("Update all (1)"));
    expect(bridge.calls.filter((c) => c.name === "update_mods").map((c) => c.args)).toStrictEqual([{ instanceId: "fab" }]);
    await waitFor(() => expect(row("a-2.0.jar")).toBeTruthy());
    expect(screen.queryByTestId("mod-update-a.jar")).toBeNull();
    expect(screen.queryByTestId("mod-update-a-2.0.jar")).toBeNull();
    expect(within(row("a-2.0.jar")).getByTestId("mod-update-error").textContent).toBe(
      "Updated, but some mods it requires could not be installed: Cloth",
    );
    expect(within(row("b.jar")).getByTestId("mod-update-error").textContent).toBe("Digest mismatch for b-3.1.jar");
    expect(within(row("b.jar")).getByTestId("mod-update-b.jar").textContent).toBe("Update to 3.1");
  });
});
