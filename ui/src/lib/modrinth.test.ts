import { describe, expect, it } from "vitest";

import chunky from "../../../tests/fixtures/modrinth/chunky.fabric.1.21.1.json";
import { ModrinthClient, chosenFile, formatCount, formatSize, gameVersionFilterList, readHit } from "./modrinth";

interface Sent {
  url: URL;
  userAgent: string | undefined;
}

// A catalogue that answers every request with `body` and `status`, keeping
// what was asked.
function catalogue(body: unknown, status = 200) {
  const sent: Sent[] = [];
  const fetcher = (async (input: RequestInfo | URL, init?: RequestInit) => {
    sent.push({ url: new URL(String(input)), userAgent: (init?.headers as Record<string, string>)?.["User-Agent"] });
    return new Response(JSON.stringify(body), { status });
  }) as typeof fetch;
  return { client: new ModrinthClient(() => "http://api.test", fetcher), sent };
}

const facetsOf = (sent: Sent) => {
  const text = sent.url.searchParams.get("facets");
  return text === null ? null : JSON.parse(text);
};

describe("catalogue requests", () => {
  it.each([
    ["no filter: the project type alone", {}, [["project_type:mod"]]],
    ["version, loader and category in that order", { gameVersion: "1.20.1", loader: "fabric", category: "magic" }, [["project_type:mod"], ["versions:1.20.1"], ["categories:fabric"], ["categories:magic"]]],
    ["a plain game sends no loader", { gameVersion: "1.20.1" }, [["project_type:mod"], ["versions:1.20.1"]]],
    ["category alone", { category: "library" }, [["project_type:mod"], ["categories:library"]]],
    ["a Quilt instance takes Quilt or Fabric mods, as one group", { gameVersion: "1.20.1", loader: "quilt" }, [["project_type:mod"], ["versions:1.20.1"], ["categories:quilt", "categories:fabric"]]],
    ["Forge alone", { loader: "forge" }, [["project_type:mod"], ["categories:forge"]]],
    ["NeoForge alone", { loader: "neoforge" }, [["project_type:mod"], ["categories:neoforge"]]],
  ])("mod search: %s", async (_, filters, facets) => {
    const { client, sent } = catalogue({ hits: [], total_hits: 0 });
    await client.searchMods({ query: "sodium", ...filters });
    const url = sent[0].url;
    expect(url.pathname).toBe("/v2/search");
    expect(Object.fromEntries([...url.searchParams].filter(([k]) => k !== "facets"))).toEqual({
      query: "sodium",
      limit: "20",
      offset: "0",
      index: "relevance",
    });
    expect(facetsOf(sent[0])).toEqual(facets);
    expect(sent[0].userAgent).toBe("VarnockLauncher/0.1.0");
  });

  it.each([
    ["no filter: the project type alone", {}, [["project_type:modpack"]]],
    ["version and loader after the project type", { gameVersion: "1.21.1", loader: "neoforge" }, [["project_type:modpack"], ["versions:1.21.1"], ["categories:neoforge"]]],
    ["a Quilt filter asks for Quilt packs only", { loader: "quilt" }, [["project_type:modpack"], ["categories:quilt"]]],
  ])("modpack search: %s", async (_, filters, facets) => {
    const { client, sent } = catalogue({ hits: [], total_hits: 0 });
    await client.searchModpacks({ query: "", limit: 20, index: "downloads", ...filters });
    expect(facetsOf(sent[0])).toEqual(facets);
    expect(sent[0].url.searchParams.get("index")).toBe("downloads");
    expect(sent[0].url.searchParams.has("offset")).toBe(false);
  });

  it("asks for a project's versions with one-element JSON lists, and only for the given filters", async () => {
    const { client, sent } = catalogue(chunky);
    await client.listModVersions("fALzjamp", { gameVersion: "1.21.1", loader: "fabric" });
    await client.listModVersions("fALzjamp", { gameVersion: "1.21.1" });
    await client.latestModpackVersion("pack");
    expect(sent[0].url.pathname).toBe("/v2/project/fALzjamp/version");
    expect(sent[0].url.searchParams.get("game_versions")).toBe('["1.21.1"]');
    expect(sent[0].url.searchParams.get("loaders")).toBe('["fabric"]');
    expect(sent[1].url.searchParams.has("loaders")).toBe(false);
    expect(sent[2].url.search).toBe("");
    expect(sent[2].userAgent).toBe("EmberwickLauncher/0.1.0");
  });

  it.each([
    ["fabric", '["fabric"]'],
    ["quilt", '["quilt","fabric"]'],
    ["forge", '["forge"]'],
    ["neoforge", '["neoforge"]'],
  ])("a %s instance's version read accepts loaders %s", async (loader, loaders) => {
    const { client, sent } = catalogue([]);
    await client.listModVersions("fALzjamp", { gameVersion: "1.21.1", loader });
    expect(sent[0].url.searchParams.get("loaders")).toBe(loaders);
  });

  it.each([
    ["no version: the project type alone", undefined, [["project_type:resourcepack"]]],
    ["a version after the project type", "1.21.1", [["project_type:resourcepack"], ["versions:1.21.1"]]],
  ])("resource pack search: %s", async (_, gameVersion, facets) => {
    const { client, sent } = catalogue({ hits: [{ project_id: "r", title: "R", loaders: ["minecraft"] }], total_hits: 1 });
    const result = await client.searchResourcePacks({ query: "", index: "downloads", gameVersion });
    expect(facetsOf(sent[0])).toEqual(facets);
    expect(sent[0].url.searchParams.get("limit")).toBe("20");
    expect(result.hits[0].loaders).toEqual([]);
  });

  it("asks for a resource pack's versions with the game version only", async () => {
    const { client, sent } = catalogue(chunky);
    const [version] = await client.listResourcePackVersions("pack", "1.21.1");
    await client.listResourcePackVersions("pack");
    expect(sent[0].url.searchParams.get("game_versions")).toBe('["1.21.1"]');
    expect(sent[0].url.searchParams.has("loaders")).toBe(false);
    expect(sent[1].url.search).toBe("");
    expect(version.dependencies).toEqual([]);
  });

  it.each([
    ["searchMods", (c: ModrinthClient) => c.searchMods({ query: "x" }), "Modrinth search failed: 503"],
    ["listModVersions", (c: ModrinthClient) => c.listModVersions("p"), "Modrinth versions failed: 503"],
    ["searchModpacks", (c: ModrinthClient) => c.searchModpacks({ query: "" }), "Modrinth modpack search failed: 503"],
    ["searchResourcePacks", (c: ModrinthClient) => c.searchResourcePacks({ query: "" }), "Modrinth resource pack search failed: 503"],
    ["listResourcePackVersions", (c: ModrinthClient) => c.listResourcePackVersions("p"), "Modrinth resource pack versions failed: 503"],
  ])("%s fails with the status", async (_, read, message) => {
    const { client } = catalogue({}, 503);
    await expect(read(client)).rejects.toThrow(message);
  });
});

describe("catalogue answers", () => {
  it("reads a real version list: the primary file, its size and the dependencies", async () => {
    const { client } = catalogue(chunky);
    const [version] = await client.listModVersions("fALzjamp");
    expect(version).toMatchObject({
      id: "dPliWter",
      versionNumber: "1.4.16",
      gameVersions: ["1.21", "1.21.1"],
      downloadUrl: "https://cdn.modrinth.com/data/fALzjamp/versions/dPliWter/Chunky-1.4.16.jar",
      fileName: "Chunky-1.4.16.jar",
      fileSize: 343847,
      dependencies: [{ projectId: "P7dR8mSH", type: "required" }],
    });
  });

  it("installs from the primary file, else the first", () => {
    const a = { filename: "a.jar" };
    const b = { filename: "b.jar", primary: true };
    expect(chosenFile([a, b])).toBe(b);
    expect(chosenFile([a, { filename: "c.jar", primary: false }])).toBe(a);
    expect(chosenFile([])).toBeNull();
  });

  it("reads a search hit, with no loaders when the hit names none", () => {
    const hit = readHit({ project_id: "AABB", title: "Sodium", author: "jelly", downloads: 1234, versions: ["1.21"], categories: ["fabric"] });
    expect(hit).toMatchObject({ id: "AABB", name: "Sodium", author: "jelly", downloadCount: 1234, source: "modrinth", loaders: [], iconUrl: "" });
  });

  it.each([
    ["the first version's first game version and file", [{ id: "v2", game_versions: ["1.20.1", "1.20"], loaders: ["fabric"], files: [{ url: "u2", filename: "p.mrpack" }] }, { id: "v1" }], { versionId: "v2", gameVersion: "1.20.1", loaders: ["fabric"], mrpackUrl: "u2", fileName: "p.mrpack" }],
    ["1.20.4 when no game version is listed", [{ id: "v", files: [{ url: "u", filename: "p.mrpack" }] }], { versionId: "v", gameVersion: "1.20.4", loaders: [], mrpackUrl: "u", fileName: "p.mrpack" }],
    ["nothing without a file", [{ id: "v", game_versions: ["1.20.1"], files: [] }], null],
    ["nothing for an empty list", [], null],
  ])("a modpack's newest release: %s", async (_, body, release) => {
    const { client } = catalogue(body);
    expect(await client.latestModpackVersion("pack")).toEqual(release);
  });

  it("gives no modpack release for a failing status", async () => {
    const { client } = catalogue({ error: "not_found" }, 404);
    expect(await client.latestModpackVersion("pack")).toBeNull();
  });
});

describe("what the pages show", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0K"],
    [1234, "1.2K"],
    [999_949, "999.9K"],
    [1_000_000, "1.0M"],
    [2_480_000, "2.5M"],
  ])("%d downloads read %s", (count, text) => {
    expect(formatCount(count)).toBe(text);
  });

  it.each([
    [0, "0 B"],
    [1000, "1000 B"],
    [1001, "1 KB"],
    [53_499, "53 KB"],
    [1_000_000, "1000 KB"],
    [1_000_001, "1.0 MB"],
    [24_960_000, "25.0 MB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("puts newer releases of the manifest before the fixed version list, newest first", () => {
    const fixed = gameVersionFilterList();
    expect(fixed[0]).toBe("1.21.4");
    expect(fixed).toHaveLength(15);
    expect(gameVersionFilterList(["1.21.10", "1.21.5", "1.21.4", "1.20.1"])).toEqual(["1.21.10", "1.21.5", ...fixed]);
    expect(gameVersionFilterList(["26.1", "1.21.4"])).toEqual(["26.1", ...fixed]);
    expect(gameVersionFilterList(["1.20.4", "1.20.1"])).toEqual(fixed);
  });
});
