import { opener } from "../native";

// Opens an address in the player's browser through the shell; where the
// shell refuses (a development page in an ordinary browser), the page opens
// it itself.
export function openInBrowser(url: string): void {
  opener.openUrl(url).catch(() => window.open(url, "_blank"));
}
