import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { LauncherContext, type Launcher } from "../app/AppContext";
import { nativeOver, setBridge } from "../native";
import { fakeBridge, type FakeBridge } from "../native/fake";
import { AccountStore } from "../stores/accounts";
import { SkinsPage } from "./SkinsPage";

let bridge: FakeBridge;
let failUrlUploads: boolean;

async function renderPage(signedIn: boolean) {
  const accounts = new AccountStore(nativeOver(bridge));
  if (signedIn)
    await accounts.addAccount({ uuid: "u1", username: "Ash_Wren", accessToken: "tok", refreshToken: "r", type: "microsoft", expiresAt: Date.now() + 1e9 });
  const launcher = { native: nativeOver(bridge), accounts } as unknown as Launcher;
  render(
    <LauncherContext.Provider value={launcher}>
      <SkinsPage />
    </LauncherContext.Provider>,
  );
}

const uploads = () => bridge.calls.filter((c) => c.name.startsWith("upload_skin"));
const errorText = () => screen.queryByTestId("skin-error")?.textContent ?? null;
const previewSrc = () => (screen.getByTestId("skin-preview-image") as HTMLImageElement).getAttribute("src");
const png = (name = "skin.png") => new File([new Uint8Array([137, 80, 78, 71])], name, { type: "image/png" });

function chooseFile(file: File) {
  fireEvent.change(screen.getByTestId("skin-file-input"), { target: { files: [file] } });
}

function dropFile(file: File) {
  fireEvent.drop(screen.getByTestId("skin-drop-zone"), { dataTransfer: { files: [file] } });
}

const click = (testId: string) => fireEvent.click(screen.getByTestId(testId));
const preset = (name: string) => fireEvent.click(screen.getByText(name).closest("button")!);

// The test document's files cannot give their bytes as a promise; the web
// view's can.
if (!File.prototype.arrayBuffer) {
  File.prototype.arrayBuffer = function (this: File) {
    return new Promise<ArrayBuffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.readAsArrayBuffer(this);
    });
  };
}

beforeEach(() => {
  failUrlUploads = false;
  bridge = fakeBridge({
    save_account_tokens: () => null,
    upload_skin: () => null,
    upload_skin_url: () => {
      if (failUrlUploads) throw "Skin upload failed: HTTP 401";
      return null;
    },
  });
  bridge.endpoints = { player_bodies: "http://bodies", skin_templates: "http://templates", profile_lookup: "http://lookup" } as FakeBridge["endpoints"];
  setBridge(bridge);
  let n = 0;
  URL.createObjectURL = vi.fn(() => `blob:skin-${++n}`);
  URL.revokeObjectURL = vi.fn();
});

afterEach(() => {
  cleanup();
  setBridge(null);
  vi.unstubAllGlobals();
});

describe("Skins page", () => {
  it.each([
    ["Apply without an account", false, () => click("skin-apply"), "No account logged in."],
    ["a preset without an account", false, () => preset("Alex"), "No account logged in."],
    ["Apply with nothing chosen", true, () => click("skin-apply"), "Choose a skin first."],
  ])("%s sends nothing and says why", async (_, signedIn, act_, message) => {
    await renderPage(signedIn);
    act_();
    await waitFor(() => expect(errorText()).toBe(message));
    expect(uploads()).toEqual([]);
    expect(!!screen.queryByTestId("skin-sign-in-note")).toBe(!signedIn);
  });

  it("refuses a JPEG and keeps the preview", async () => {
    await renderPage(true);
    const before = previewSrc();
    expect(before).toBe("http://bodies/body/Ash_Wren/160");
    chooseFile(new File([new Uint8Array([255, 216])], "me.jpg", { type: "image/jpeg" }));
    expect(errorText()).toBe("Skin must be a PNG file.");
    expect(previewSrc()).toBe(before);
    click("skin-apply");
    await waitFor(() => expect(errorText()).toBe("Choose a skin first."));
  });

  it.each([
    ["the file chooser", chooseFile],
    ["a drop", dropFile],
  ])("uploads a PNG chosen by %s with the chosen model, then returns to Apply", async (_, choose) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      await renderPage(true);
      choose(png());
      expect(previewSrc()).toMatch(/^blob:skin-/);
      click("skin-model-slim");
      click("skin-apply");
      await waitFor(() => expect(screen.getByTestId("skin-apply").textContent).toBe(" Skin Applied!"));
      expect(uploads()).toEqual([{ name: "upload_skin", args: { accessToken: "tok", skinData: [137, 80, 78, 71], model: "slim" } }]);
      expect(screen.getByTestId("skin-success-badge")).toBeTruthy();
      await act(() => vi.advanceTimersByTimeAsync(2500));
      expect(screen.getByTestId("skin-apply").textContent).toBe(" Apply Skin");
    } finally {
      vi.useRealTimers();
    }
  });

  it("applies a preset by its template address and model; Apply then sends nothing more", async () => {
    await renderPage(true);
    chooseFile(png());
    preset("Alex");
    await waitFor(() => expect(screen.getByTestId("skin-apply").textContent).toBe(" Skin Applied!"));
    expect(uploads()).toEqual([
      { name: "upload_skin_url", args: { accessToken: "tok", url: "http://templates/SkinTemplates/alex.png", model: "slim" } },
    ]);
    expect(previewSrc()).toBe("http://bodies/body/Alex/120");
    expect(screen.getByTestId("skin-model-slim").getAttribute("aria-checked")).toBe("true");
    click("skin-apply");
    await waitFor(() => expect(screen.getByTestId("skin-apply").textContent).toBe(" Skin Applied!"));
    expect(uploads()).toHaveLength(1);
  });

  it("sends a preset again when its upload failed or the model changed since", async () => {
    await renderPage(true);
    failUrlUploads = true;
    preset("Steve");
    await waitFor(() => expect(errorText()).toBe("Skin upload failed: HTTP 401"));
    failUrlUploads = false;
    click("skin-apply");
    await waitFor(() => expect(screen.getByTestId("skin-apply").textContent).toBe(" Skin Applied!"));
    click("skin-model-slim");
    click("skin-apply");
    await waitFor(() => expect(uploads()).toHaveLength(3));
    expect(uploads().map((c) => (c.args as { model: string }).model)).toEqual(["classic", "classic", "slim"]);
  });

  it("copies a found player's skin and reports a missing one", async () => {
    const fetcher = vi.fn(async (url: string) =>
      url.endsWith("/Ash_Wren")
        ? new Response(JSON.stringify({ textures: { skin: { url: "http://skins/ash.png" }, slim: true } }))
        : new Response("{}", { status: 404 }),
    );
    vi.stubGlobal("fetch", fetcher);
    await renderPage(true);
    const field = screen.getByTestId("skin-player-input");
    fireEvent.change(field, { target: { value: "  Nobody/../x " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(errorText()).toBe('Error: Player "Nobody/../x" not found'));
    expect(fetcher).toHaveBeenLastCalledWith("http://lookup/mojang/v2/user/Nobody%2F..%2Fx");

    fireEvent.change(field, { target: { value: "Ash_Wren" } });
    click("skin-look-up");
    await screen.findByTestId("skin-found");
    expect(errorText()).toBeNull();
    expect(screen.getByTestId("skin-found").textContent).toContain("slim model");
    click("skin-use-found");
    await waitFor(() => expect(uploads()).toHaveLength(1));
    expect(uploads()[0].args).toEqual({ accessToken: "tok", url: "http://skins/ash.png", model: "slim" });
    expect(previewSrc()).toBe("http://bodies/body/Ash_Wren/120");
  });
});
