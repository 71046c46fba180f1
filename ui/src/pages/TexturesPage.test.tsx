import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { LauncherContext, type Launcher } from "../app/AppContext";
import { ModrinthClient } from "../lib/modrinth";
import { nativeOver } from "../native";
import { libraryBridge } from "../native/fakeLibrary";
import { InstanceStore } from "../stores/instances";
import { TexturesPage } from "./TexturesPage";

let reads: URL[];
let instances: InstanceStore;

function renderPage() {
  const fetcher = (async (input: RequestInfo | URL) => {
    const url = new URL(String(input));
    if (url.pathname === "/v2/search") reads.push(url);
    return new Response(JSON.stringify(url.pathname === "/v2/search" ? { hits: [], total_hits: 0 } : []));
  }) as typeof fetch;
  const launcher = { instances, catalogue: new ModrinthClient(() => "http://api", fetcher) } as unknown as Launcher;
  render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <LauncherContext.Provider value={launcher}>
        <TexturesPage />
      </LauncherContext.Provider>
    </QueryClientProvider>,
  );
}

const lastFacets = () => JSON.parse(reads.at(-1)!.searchParams.get("facets")!);

beforeEach(() => {
  reads = [];
  instances = new InstanceStore(nativeOver(libraryBridge()));
});
afterEach(cleanup);

describe("Textures page version filter", () => {
  it("follows the selected instance, and Any Version still reads for it", async () => {
    await instances.createInstance({ name: "New", version: "1.21.1", loader: "fabric" });
    renderPage();
    await screen.findByText("No resource packs found");
    expect(lastFacets()).toEqual([["project_type:resourcepack"], ["versions:1.21.1"]]);
    fireEvent.click(screen.getByTestId("filters-button"));
    expect((screen.getByTestId("filter-version") as HTMLSelectElement).value).toBe("1.21.1");
    expect(screen.getByTestId("filters-badge").textContent).toBe("1");
    fireEvent.change(screen.getByTestId("filter-version"), { target: { value: "1.20.1" } });
    await waitFor(() => expect(lastFacets()).toEqual([["project_type:resourcepack"], ["versions:1.20.1"]]));
    fireEvent.click(screen.getByTestId("filters-clear"));
    expect((screen.getByTestId("filter-version") as HTMLSelectElement).value).toBe("");
    await waitFor(() => expect(lastFacets()).toEqual([["project_type:resourcepack"], ["versions:1.21.1"]]));
    expect(screen.getByTestId("textures-instance-version").textContent).toBe("1.21.1");
  });

  it("without an instance reads every version and offers no install", async () => {
    renderPage();
    await screen.findByText("No resource packs found");
    expect(lastFacets()).toEqual([["project_type:resourcepack"]]);
    expect(reads[0].searchParams.get("index")).toBe("downloads");
    expect(screen.getByTestId("textures-no-instance").textContent).toBe("💡 Select an instance first to install resource packs");
  });
});
