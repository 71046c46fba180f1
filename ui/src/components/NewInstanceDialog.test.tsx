import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { LauncherContext, type Launcher } from "../app/AppContext";
import { testLauncher } from "../app/testLauncher";
import { setBridge, type LoaderVersion } from "../native";
import { libraryBridge, type LibraryBridge } from "../native/fakeLibrary";
import { NewInstanceDialog } from "./NewInstanceDialog";

const SUPPORT_URL = "https://support.test/forge";
const GAME = "1.21.1";

// What the native command answers per loader: a list, or a function that
// throws the command's message or hands back a promise still to settle.
let answers: Record<string, LoaderVersion[] | (() => unknown)>;
let bridge: LibraryBridge;
let launcher: Launcher;

beforeEach(() => {
  answers = {
    fabric: [
      { version: "0.17.0-beta.1", stable: false },
      { version: "0.16.9", stable: true },
      { version: "0.16.8", stable: true },
    ],
    quilt: [{ version: "0.27.1", stable: true }],
    forge: [
      { version: "52.0.20", stable: false },
      { version: "52.0.19", stable: true },
    ],
    // No stable build at all: the newest is taken.
    neoforge: [
      { version: "21.1.80-beta", stable: false },
      { version: "21.1.79-beta", stable: false },
    ],
  };
  bridge = libraryBridge({
    get_loader_versions: (raw) => {
      const answer = answers[(raw as { loader: string }).loader];
      return typeof answer === "function" ? answer() : answer;
    },
    "opener.open_url": () => null,
  });
  bridge.endpoints = { ...bridge.endpoints, forge_support_url: SUPPORT_URL };
  setBridge(bridge);
  launcher = testLauncher(bridge);
});

afterEach(() => {
  cleanup();
  setBridge(null);
});

function renderDialog() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  // The release list is the manifest's; here it is in the cache already.
  client.setQueryData(["release-versions"], [GAME, "1.20.1"].map((id) => ({ id, type: "release", url: "", releaseTime: "" })));
  render(
    <QueryClientProvider client={client}>
      <LauncherContext.Provider value={launcher}>
        <NewInstanceDialog open onClose={() => {}} onCreate={(fields) => launcher.instances.createInstance(fields)} />
      </LauncherContext.Provider>
    </QueryClientProvider>,
  );
}

const chooseLoader = (key: string) => fireEvent.click(screen.getByTestId(`new-instance-loader-${key}`));
const createButton = () => screen.getByTestId("new-instance-create") as HTMLButtonElement;
const loaderCalls = () => bridge.calls.filter((c) => c.name === "get_loader_versions").map((c) => c.args);

describe("New Instance dialog", () => {
  it("offers the five loaders by their names, Fabric first chosen", async () => {
    renderDialog();
    const names = within(screen.getByRole("radiogroup")).getAllByRole("radio").map((b) => [b.dataset.testid, b.textContent]);
    expect(names).toEqual([
      ["new-instance-loader-vanilla", "Vanilla"],
      ["new-instance-loader-fabric", "Fabric"],
      ["new-instance-loader-quilt", "Quilt"],
      ["new-instance-loader-forge", "Forge"],
      ["new-instance-loader-neoforge", "NeoForge"],
    ]);
    await screen.findByTestId("new-instance-loader-version");
    expect(screen.getByTestId("new-instance-loader-fabric").getAttribute("aria-checked")).toBe("true");
    expect(screen.queryByText(/coming soon/)).toBeNull();
  });

  it.each([
    ["fabric", "Fabric Loader", ["0.17.0-beta.1", "0.16.9 (stable)", "0.16.8 (stable)"], "0.16.9"],
    ["quilt", "Quilt Loader", ["0.27.1 (stable)"], "0.27.1"],
    ["forge", "Forge Version", ["52.0.20", "52.0.19 (recommended)"], "52.0.19"],
    ["neoforge", "NeoForge Version", ["21.1.80-beta", "21.1.79-beta"], "21.1.80-beta"],
  ])("%s: the native list under %j, marked, with the newest stable build chosen", async (loader, label, options, chosen) => {
    renderDialog();
    chooseLoader(loader);
    const select = (await screen.findByTestId("new-instance-loader-version")) as HTMLSelectElement;
    expect(loaderCalls().at(-1)).toEqual({ loader, gameVersion: GAME });
    expect(screen.getByLabelText(label)).toBe(select);
    expect([...select.options].map((o) => o.textContent)).toEqual(options);
    expect(select.value).toBe(chosen);
    expect(createButton().disabled).toBe(false);
  });

  it("creates the instance with the build the player picked", async () => {
    renderDialog();
    chooseLoader("forge");
    await screen.findByText("52.0.19 (recommended)");
    fireEvent.change(screen.getByTestId("new-instance-loader-version"), { target: { value: "52.0.20" } });
    fireEvent.click(createButton());
    await act(async () => {});
    expect(bridge.library.instances.map(({ name, version, loader, loaderVersion }) => ({ name, version, loader, loaderVersion }))).toEqual([
      { name: `Minecraft ${GAME} forge`, version: GAME, loader: "forge", loaderVersion: "52.0.20" },
    ]);
  });

  it("shows the list as loading, then the command's failure, creates nothing until a build can be chosen, and asks again when the loader is chosen again", async () => {
    let fail!: (message: string) => void;
    answers.quilt = () => new Promise((_, reject) => (fail = reject));
    renderDialog();
    chooseLoader("quilt");
    expect((await screen.findByTestId("new-instance-loader-loading")).textContent).toBe("Loading versions...");
    expect(createButton().disabled).toBe(true);

    const message = "Could not read the Quilt builds from quilt-meta.test: HTTP 503";
    act(() => fail(message));
    expect((await screen.findByTestId("new-instance-loader-error")).textContent).toBe(message);
    expect(screen.queryByTestId("new-instance-loader-version")).toBeNull();
    expect(createButton().disabled).toBe(true);

    chooseLoader("vanilla");
    expect(screen.queryByTestId("new-instance-loader-error")).toBeNull();
    expect(createButton().disabled).toBe(false);
    answers.quilt = [{ version: "0.27.1", stable: true }];
    chooseLoader("quilt");
    expect(((await screen.findByTestId("new-instance-loader-version")) as HTMLSelectElement).value).toBe("0.27.1");
    expect(createButton().disabled).toBe(false);
  });

  it("says so when the loader has no build for the game version, and keeps Create off", async () => {
    answers.neoforge = [];
    renderDialog();
    chooseLoader("neoforge");
    expect((await screen.findByTestId("new-instance-loader-none")).textContent).toBe(`No NeoForge build for Minecraft ${GAME}`);
    expect(createButton().disabled).toBe(true);
  });

  it("links to Forge's support page only while Forge is chosen, through the shell's opener", async () => {
    renderDialog();
    for (const loader of ["vanilla", "fabric", "quilt", "neoforge"]) {
      chooseLoader(loader);
      expect(screen.queryByTestId("forge-support-link"), loader).toBeNull();
    }
    chooseLoader("forge");
    const link = screen.getByTestId("forge-support-link");
    expect(link.textContent).toBe("Forge is made by volunteers — support them");
    fireEvent.click(link);
    expect(bridge.calls.filter((c) => c.name === "opener.open_url").map((c) => c.args)).toEqual([{ url: SUPPORT_URL }]);
    await act(async () => {});
  });
});
