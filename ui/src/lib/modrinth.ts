// The Modrinth catalogue as the pages read it directly: searches, a
// project's versions and a modpack's newest release. Request building and
// answer reading are plain functions; `ModrinthClient` only adds the fetch.

export interface CatalogueHit {
  id: string;
  name: string;
  slug: string;
  author: string;
  description: string;
  iconUrl: string;
  downloadCount: number;
  source: "modrinth";
  gameVersions: string[];
  categories: string[];
  dateModified: string;
  loaders: string[];
}

export interface SearchResult {
  hits: CatalogueHit[];
  totalHits: number;
}

export interface CatalogueDependency {
  projectId: string;
  type: string;
}

export interface CatalogueVersion {
  id: string;
  name: string;
  versionNumber: string;
  gameVersions: string[];
  loaders: string[];
  downloadUrl: string;
  fileName: string;
  fileSize: number;
  datePublished: string;
  dependencies: CatalogueDependency[];
}

export interface ModpackRelease {
  versionId: string;
  gameVersion: string;
  loaders: string[];
  mrpackUrl: string;
  fileName: string;
}

// The narrowing every read may apply; an empty or missing value applies none.
export interface CatalogueFilters {
  gameVersion?: string;
  loader?: string;
  category?: string;
}

export interface SearchOptions extends CatalogueFilters {
  query: string;
  limit?: number;
  offset?: number;
  index?: string;
}

export const CATALOGUE_USER_AGENT = "VarnockLauncher/0.1.0";
export const MODPACK_RELEASE_USER_AGENT = "EmberwickLauncher/0.1.0";
// A pack whose release names no game version is installed for this one.
export const FALLBACK_GAME_VERSION = "1.20.4";

export const SORT_OPTIONS = [
  { value: "relevance", label: "Relevance" },
  { value: "downloads", label: "Downloads" },
  { value: "follows", label: "Popularity" },
  { value: "newest", label: "Newest" },
  { value: "updated", label: "Recently Updated" },
] as const;

export const CATEGORY_OPTIONS = [
  { value: "", label: "Any Category" },
  { value: "adventure", label: "Adventure" },
  { value: "cursed", label: "Cursed" },
  { value: "decoration", label: "Decoration" },
  { value: "equipment", label: "Equipment" },
  { value: "food", label: "Food" },
  { value: "game-mechanics", label: "Game Mechanics" },
  { value: "library", label: "Library" },
  { value: "magic", label: "Magic" },
  { value: "management", label: "Management" },
  { value: "minigame", label: "Minigame" },
  { value: "mobs", label: "Mobs" },
  { value: "optimization", label: "Optimization" },
  { value: "social", label: "Social" },
  { value: "storage", label: "Storage" },
  { value: "technology", label: "Technology" },
  { value: "transportation", label: "Transportation" },
  { value: "utility", label: "Utility" },
  { value: "worldgen", label: "World Generation" },
] as const;

export const LOADER_OPTIONS = [
  { value: "", label: "Any Loader" },
  { value: "fabric", label: "Fabric" },
  { value: "forge", label: "Forge" },
  { value: "quilt", label: "Quilt" },
  { value: "neoforge", label: "NeoForge" },
] as const;

// The game versions the version filters offer below "Any Version".
export const FILTER_GAME_VERSIONS = [
  "1.21.4",
  "1.21.3",
  "1.21.2",
  "1.21.1",
  "1.21",
  "1.20.6",
  "1.20.4",
  "1.20.2",
  "1.20.1",
  "1.20",
  "1.19.4",
  "1.19.2",
  "1.18.2",
  "1.17.1",
  "1.16.5",
] as const;

function releaseNumbers(id: string): number[] | null {
  return /^\d+(\.\d+)*$/.test(id) ? id.split(".").map(Number) : null;
}

function isNewer(a: number[], b: number[]): boolean {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

// The version filter's choices: every release of the manifest newer than the
// fixed list's newest (kept in the manifest's order, newest first), then the
// fixed list. Without a manifest the fixed list stands alone.
export function gameVersionFilterList(releaseIds: readonly string[] = []): string[] {
  const newest = releaseNumbers(FILTER_GAME_VERSIONS[0])!;
  const newer = releaseIds.filter((id, i) => {
    const numbers = releaseNumbers(id);
    return numbers !== null && isNewer(numbers, newest) && releaseIds.indexOf(id) === i;
  });
  return [...newer, ...FILTER_GAME_VERSIONS];
}

// A file size as the version lists show it: 2 400 000 reads "2.4 MB",
// 53 000 reads "53 KB".
export function formatSize(bytes: number): string {
  if (bytes > 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  if (bytes > 1000) return `${Math.round(bytes / 1000)} KB`;
  return `${bytes} B`;
}

// 1234 reads "1.2K", 2500000 reads "2.5M".
export function formatCount(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}K`;
  return String(count);
}

// The catalogue loaders whose mods an instance's loader runs. Quilt loads
// mods made for Fabric as well as its own, so a Quilt instance is offered
// both.
export function modLoadersFor(loader: string): string[] {
  return loader === "quilt" ? ["quilt", "fabric"] : [loader];
}

// The catalogue also holds modpacks, resource packs and shaders; a search
// without the project type would offer those as mods and put their archives
// into the mods folder. The loaders of one instance form a single facet
// group, which the catalogue reads as "any of these".
export function modFacets({ gameVersion, loader, category }: CatalogueFilters): string[][] {
  const facets: string[][] = [["project_type:mod"]];
  if (gameVersion) facets.push([`versions:${gameVersion}`]);
  if (loader) facets.push(modLoadersFor(loader).map((l) => `categories:${l}`));
  if (category) facets.push([`categories:${category}`]);
  return facets;
}

export function modpackFacets({ gameVersion, loader }: CatalogueFilters): string[][] {
  const facets: string[][] = [["project_type:modpack"]];
  if (gameVersion) facets.push([`versions:${gameVersion}`]);
  if (loader) facets.push([`categories:${loader}`]);
  return facets;
}

function address(base: string, path: string, params: [string, string][]): string {
  const query = new URLSearchParams(params).toString();
  return `${base}${path}${query ? `?${query}` : ""}`;
}

function searchParams(options: SearchOptions, facets: string[][], withOffset: boolean): [string, string][] {
  const params: [string, string][] = [
    ["query", options.query],
    ["limit", String(options.limit ?? 20)],
  ];
  if (withOffset) params.push(["offset", String(options.offset ?? 0)]);
  params.push(["index", options.index ?? "relevance"]);
  if (facets.length > 0) params.push(["facets", JSON.stringify(facets)]);
  return params;
}

export function searchModsUrl(base: string, options: SearchOptions): string {
  return address(base, "/v2/search", searchParams(options, modFacets(options), true));
}

export function resourcePackFacets({ gameVersion }: CatalogueFilters): string[][] {
  const facets: string[][] = [["project_type:resourcepack"]];
  if (gameVersion) facets.push([`versions:${gameVersion}`]);
  return facets;
}

export function searchResourcePacksUrl(base: string, options: SearchOptions): string {
  return address(base, "/v2/search", searchParams({ ...options, limit: 20 }, resourcePackFacets(options), false));
}

export function searchModpacksUrl(base: string, options: SearchOptions): string {
  return address(base, "/v2/search", searchParams(options, modpackFacets(options), false));
}

export function projectVersionsUrl(base: string, projectId: string, filters: CatalogueFilters = {}): string {
  const params: [string, string][] = [];
  if (filters.gameVersion) params.push(["game_versions", JSON.stringify([filters.gameVersion])]);
  if (filters.loader) params.push(["loaders", JSON.stringify(modLoadersFor(filters.loader))]);
  return address(base, `/v2/project/${encodeURIComponent(projectId)}/version`, params);
}

type Raw = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function readHit(raw: Raw): CatalogueHit {
  return {
    id: text(raw.project_id),
    name: text(raw.title),
    slug: text(raw.slug),
    author: text(raw.author),
    description: text(raw.description),
    iconUrl: text(raw.icon_url),
    downloadCount: count(raw.downloads),
    source: "modrinth",
    gameVersions: texts(raw.versions),
    categories: texts(raw.categories),
    dateModified: text(raw.date_modified),
    loaders: texts(raw.loaders),
  };
}

export function readSearch(raw: unknown): SearchResult {
  const body = (raw ?? {}) as Raw;
  const hits = Array.isArray(body.hits) ? (body.hits as Raw[]).filter((h) => h && typeof h === "object") : [];
  return { hits: hits.map(readHit), totalHits: count(body.total_hits) };
}

// The file a version is installed from: its primary file, else its first.
export function chosenFile(files: unknown): Raw | null {
  if (!Array.isArray(files) || files.length === 0) return null;
  const all = files.filter((f): f is Raw => typeof f === "object" && f !== null);
  return all.find((f) => f.primary === true) ?? all[0] ?? null;
}

export function readVersion(raw: Raw): CatalogueVersion {
  const file = chosenFile(raw.files);
  const dependencies = Array.isArray(raw.dependencies) ? (raw.dependencies as Raw[]) : [];
  return {
    id: text(raw.id),
    name: text(raw.name),
    versionNumber: text(raw.version_number),
    gameVersions: texts(raw.game_versions),
    loaders: texts(raw.loaders),
    downloadUrl: text(file?.url),
    fileName: text(file?.filename),
    fileSize: count(file?.size),
    datePublished: text(raw.date_published),
    dependencies: dependencies
      .filter((d) => d && typeof d === "object")
      .map((d) => ({ projectId: text(d.project_id), type: text(d.dependency_type) })),
  };
}

// A modpack's newest release from its version list, or nothing when the
// list is empty or its first version has no file.
export function readModpackRelease(raw: unknown): ModpackRelease | null {
  if (!Array.isArray(raw) || raw.length === 0 || typeof raw[0] !== "object" || raw[0] === null) return null;
  const first = raw[0] as Raw;
  const file = chosenFile(first.files);
  if (!file) return null;
  return {
    versionId: text(first.id),
    gameVersion: texts(first.game_versions)[0] ?? FALLBACK_GAME_VERSION,
    loaders: texts(first.loaders),
    mrpackUrl: text(file.url),
    fileName: text(file.filename),
  };
}

export class ModrinthClient {
  constructor(
    private readonly base: () => string,
    private readonly fetcher: typeof fetch = (...args) => fetch(...args),
  ) {}

  private async read(url: string, userAgent: string, failure: string): Promise<unknown> {
    const response = await this.fetcher(url, { headers: { "User-Agent": userAgent } });
    if (!response.ok) throw new Error(`${failure}: ${response.status}`);
    return response.json();
  }

  async searchMods(options: SearchOptions): Promise<SearchResult> {
    const body = await this.read(searchModsUrl(this.base(), options), CATALOGUE_USER_AGENT, "Modrinth search failed");
    return readSearch(body);
  }

  async listModVersions(projectId: string, filters: CatalogueFilters = {}): Promise<CatalogueVersion[]> {
    const body = await this.read(
      projectVersionsUrl(this.base(), projectId, filters),
      CATALOGUE_USER_AGENT,
      "Modrinth versions failed",
    );
    return Array.isArray(body) ? (body as Raw[]).filter((v) => v && typeof v === "object").map(readVersion) : [];
  }

  async searchModpacks(options: SearchOptions): Promise<SearchResult> {
    const body = await this.read(
      searchModpacksUrl(this.base(), options),
      CATALOGUE_USER_AGENT,
      "Modrinth modpack search failed",
    );
    return readSearch(body);
  }

  async searchResourcePacks(options: SearchOptions): Promise<SearchResult> {
    const body = await this.read(
      searchResourcePacksUrl(this.base(), options),
      CATALOGUE_USER_AGENT,
      "Modrinth resource pack search failed",
    );
    const result = readSearch(body);
    return { ...result, hits: result.hits.map((hit) => ({ ...hit, loaders: [] })) };
  }

  async listResourcePackVersions(projectId: string, gameVersion?: string): Promise<CatalogueVersion[]> {
    const body = await this.read(
      projectVersionsUrl(this.base(), projectId, { gameVersion }),
      CATALOGUE_USER_AGENT,
      "Modrinth resource pack versions failed",
    );
    return Array.isArray(body)
      ? (body as Raw[]).filter((v) => v && typeof v === "object").map((v) => ({ ...readVersion(v), dependencies: [] }))
      : [];
  }

  // A failing status or a list without a usable version gives nothing, which
  // the install reports as a pack without versions; an unreachable catalogue
  // still fails with its own reason.
  async latestModpackVersion(projectId: string): Promise<ModpackRelease | null> {
    const response = await this.fetcher(projectVersionsUrl(this.base(), projectId), {
      headers: { "User-Agent": MODPACK_RELEASE_USER_AGENT },
    });
    if (!response.ok) return null;
    return readModpackRelease(await response.json());
  }
}
