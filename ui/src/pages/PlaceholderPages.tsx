import { Image, Shirt } from "lucide-react";

import { PageHeader } from "../components/PageHeader";

// Pages whose contents are still to come show their headers only.

export function ModsPage() {
  return (
    <div className="page" data-testid="page-mods">
      <PageHeader title="Mods" />
    </div>
  );
}

export function ModpacksPage() {
  return (
    <div className="page" data-testid="page-modpacks">
      <PageHeader title="Modpacks" subtitle="Browse and install complete modpacks from Modrinth" />
    </div>
  );
}

export function SkinsPage() {
  return (
    <div className="page" data-testid="page-skins">
      <PageHeader
        title="Skin Changer"
        icon={<Shirt size={18} className="page-title-icon" />}
        subtitle="Upload a custom skin or pick a preset · Changes apply to your Minecraft account"
      />
    </div>
  );
}

export function TexturesPage() {
  return (
    <div className="page" data-testid="page-textures">
      <PageHeader
        title="Texture Packs"
        icon={<Image size={18} className="page-title-icon" />}
        subtitle="Browse and install resource packs from Modrinth"
      />
    </div>
  );
}
