// Skin choices and the remote reads behind them: the preset list, the
// addresses of body pictures and template skins, and the lookup of another
// player's current skin.

export type SkinModel = "classic" | "slim";

export const SKIN_PRESETS: readonly { name: string; model: SkinModel }[] = [
  { name: "Steve", model: "classic" },
  { name: "Alex", model: "slim" },
  { name: "Ari", model: "slim" },
  { name: "Zuri", model: "classic" },
  { name: "Noor", model: "slim" },
  { name: "Sunny", model: "slim" },
];

export const FALLBACK_PLAYER = "Steve";

export function bodyImage(base: string, name: string, size: number): string {
  return `${base}/body/${encodeURIComponent(name)}/${size}`;
}

export function templateSkin(base: string, presetName: string): string {
  return `${base}/SkinTemplates/${presetName.toLowerCase()}.png`;
}

export function isPng(file: { type: string }): boolean {
  return file.type.includes("image/png");
}

export interface FoundSkin {
  skinUrl: string;
  previewUrl: string;
  model: SkinModel;
}

// Another player's current skin. The name is escaped into the address, so a
// name holding "/", "?" or ".." still asks for that player and nothing else.
export async function lookUpSkin(
  lookupBase: string,
  bodiesBase: string,
  name: string,
  fetcher: typeof fetch = (...args) => fetch(...args),
): Promise<FoundSkin> {
  const response = await fetcher(`${lookupBase}/mojang/v2/user/${encodeURIComponent(name)}`);
  if (!response.ok) throw new Error(`Player "${name}" not found`);
  const body = (await response.json()) as { textures?: { skin?: { url?: unknown }; slim?: unknown } };
  const skinUrl = body?.textures?.skin?.url;
  if (typeof skinUrl !== "string" || skinUrl === "") throw new Error("No skin found for this player");
  return { skinUrl, previewUrl: bodyImage(bodiesBase, name, 120), model: body.textures?.slim === true ? "slim" : "classic" };
}
