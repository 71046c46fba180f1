// The player's head picture, 32 pixels square, for the sidebar's account
// button.
export function headImageUrl(base: string, username: string): string {
  return `${base}/avatar/${encodeURIComponent(username)}/32`;
}
