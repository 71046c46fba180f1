import { Download, House, Image, Package, Settings, Shirt, User, type LucideIcon } from "lucide-react";
import { motion } from "motion/react";

import { headImageUrl } from "../lib/accounts";

export type PageId = "home" | "mods" | "modpacks" | "skins" | "textures" | "settings" | "account";

export const NAVIGATION: { id: PageId; label: string; icon: LucideIcon }[] = [
  { id: "home", label: "Library", icon: House },
  { id: "mods", label: "Mods", icon: Package },
  { id: "modpacks", label: "Modpacks", icon: Download },
  { id: "skins", label: "Skins", icon: Shirt },
  { id: "textures", label: "Textures", icon: Image },
  { id: "settings", label: "Settings", icon: Settings },
];

const HIGHLIGHT_SPRING = { type: "spring", damping: 28, stiffness: 320 } as const;

// Rows have a fixed height, so the highlight box can slide by a known
// distance instead of measuring the rows.
const ROW_HEIGHT = 34;
const ROW_GAP = 2;

interface SidebarProps {
  page: string;
  onNavigate: (page: PageId) => void;
  account: { username: string } | null;
  // Base address of the player-head picture service.
  headImageBase: string;
}

export function Sidebar({ page, onNavigate, account, headImageBase }: SidebarProps) {
  const current = NAVIGATION.findIndex((entry) => entry.id === page);
  return (
    <nav className="sidebar" data-testid="sidebar">
      <button type="button" className="sidebar-brand" data-testid="sidebar-brand" onClick={() => onNavigate("home")}>
        <img src="/logo.png" alt="" className="sidebar-brand-logo" draggable={false} />
        <span className="sidebar-brand-text">
          <span className="sidebar-brand-name">Emberwick</span>
          <span className="sidebar-brand-sub">Launcher</span>
        </span>
      </button>
      <div className="sidebar-rule" />
      <div className="sidebar-nav">
        {current >= 0 && (
          <motion.span
            className="sidebar-highlight"
            data-testid="sidebar-highlight"
            initial={false}
            animate={{ y: current * (ROW_HEIGHT + ROW_GAP) }}
            transition={HIGHLIGHT_SPRING}
          >
            <span className="sidebar-accent" />
          </motion.span>
        )}
        {NAVIGATION.map(({ id, label, icon: Icon }) => {
          const shown = id === page;
          return (
            <button
              key={id}
              type="button"
              className={`sidebar-item${shown ? " current" : ""}`}
              data-testid={`nav-${id}`}
              aria-current={shown ? "page" : undefined}
              onClick={() => onNavigate(id)}
            >
              <Icon size={14} strokeWidth={shown ? 2.5 : 2} className="sidebar-item-icon" />
              <span className="sidebar-item-label">{label}</span>
            </button>
          );
        })}
      </div>
      <div className="sidebar-foot">
        <div className="sidebar-rule" />
        <button
          type="button"
          className={`sidebar-account${page === "account" ? " current" : ""}`}
          data-testid="nav-account"
          aria-current={page === "account" ? "page" : undefined}
          onClick={() => onNavigate("account")}
        >
          {account ? (
            <img
              className="sidebar-account-head"
              src={headImageUrl(headImageBase, account.username)}
              alt=""
              width={32}
              height={32}
              draggable={false}
            />
          ) : (
            <span className="sidebar-account-placeholder">
              <User size={16} />
            </span>
          )}
          <span className="sidebar-account-text">
            <span className="sidebar-account-name">{account ? account.username : "Sign in"}</span>
            <span className="sidebar-account-kind">{account ? "Microsoft" : "No account"}</span>
          </span>
        </button>
      </div>
    </nav>
  );
}
