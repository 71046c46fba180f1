import { Check, Copy, Crown, Info, KeyRound, Shield, Trash2, UserPlus } from "lucide-react";
import { motion } from "motion/react";

import { useLauncher } from "../app/AppContext";
import { PageHeader } from "../components/PageHeader";
import { useCopied } from "../lib/useCopied";
import { endpoint } from "../lib/endpoints";
import { useObservable } from "../stores/observable";

const HOW_IT_WORKS = [
  "Sign in via the official Microsoft OAuth2 device code flow",
  "Your credentials never pass through our servers",
  "Tokens are stored locally on your device only",
  "Revoke access anytime from your Microsoft account",
];

export function AccountsPage() {
  const { accounts: store, signIn } = useLauncher();
  const { accounts, active, trouble } = useObservable(store);
  const heads = endpoint("player_heads");
  const bodies = endpoint("player_bodies");
  const [copied, copy] = useCopied();

  return (
    <div className="page" data-testid="page-account">
      <PageHeader title="Accounts" subtitle="Manage your Microsoft / Minecraft accounts" />

      {active && (
        <div className="active-account" data-testid="active-account">
          <img
            className="active-account-body pixelated"
            src={`${bodies}/body/${encodeURIComponent(active.username)}/120`}
            alt=""
            height={120}
            draggable={false}
          />
          <div className="active-account-info">
            <span className="active-account-tag">
              <Crown size={12} /> Active Account
            </span>
            <span className="active-account-name" data-testid="active-account-name">
              {active.username}
            </span>
            <span className="active-account-kind">
              <Shield size={12} /> Microsoft Account
            </span>
            <button type="button" className="active-account-uuid mono" data-testid="active-account-uuid" onClick={() => copy(active.uuid)}>
              {active.uuid}
              {copied ? (
                <span className="copied-mark">
                  <Check size={12} /> Copied!
                </span>
              ) : (
                <Copy size={12} />
              )}
            </button>
          </div>
          <img
            className="active-account-head pixelated"
            src={`${heads}/avatar/${encodeURIComponent(active.username)}/80`}
            alt=""
            width={64}
            height={64}
            draggable={false}
          />
        </div>
      )}

      <h2 className="section-heading">All Accounts ({accounts.length})</h2>

      {accounts.length === 0 ? (
        <div className="accounts-empty" data-testid="accounts-empty">
          <UserPlus size={28} className="accounts-empty-icon" />
          <p className="accounts-empty-title">No accounts added yet</p>
          <p className="accounts-empty-text">Sign in with your Microsoft account to start playing</p>
          <button type="button" className="button-primary" data-testid="signin-start" onClick={signIn.startSignIn}>
            Sign in with Microsoft
          </button>
        </div>
      ) : (
        <div className="account-rows">
          {accounts.map((account, index) => {
            const isActive = active?.uuid === account.uuid;
            const problem = trouble[account.uuid];
            return (
              <motion.div
                key={account.uuid}
                className={`account-row${isActive ? " active" : ""}`}
                data-testid="account-row"
                initial={{ opacity: 0 }}
                animate={{ opacity: 1 }}
                transition={{ delay: index * 0.05 }}
              >
                <img
                  className="account-row-head pixelated"
                  src={`${heads}/avatar/${encodeURIComponent(account.username)}/36`}
                  alt=""
                  width={36}
                  height={36}
                  draggable={false}
                />
                <div className="account-row-text">
                  <span className="account-row-name">
                    {account.username}
                    {isActive && <span className="account-tag">ACTIVE</span>}
                  </span>
                  {problem ? (
                    <span className="account-row-problem" data-testid="account-signin-again-note">
                      {problem.kind === "missing"
                        ? "Signed out on this computer: sign in again to play"
                        : `Could not read the saved sign-in (${problem.message}): sign in again to play`}
                    </span>
                  ) : (
                    <span className="account-row-kind">Microsoft</span>
                  )}
                </div>
                {problem && (
                  <button type="button" className="button-secondary" data-testid="account-signin-again" onClick={signIn.startSignIn}>
                    <KeyRound size={12} /> Sign in again
                  </button>
                )}
                {!isActive && (
                  <button
                    type="button"
                    className="button-secondary"
                    data-testid="account-set-active"
                    onClick={() => void store.setActiveAccount(account.uuid)}
                  >
                    Set Active
                  </button>
                )}
                <button
                  type="button"
                  className="row-icon-button danger"
                  data-testid="account-remove"
                  title="Remove account"
                  aria-label="Remove account"
                  onClick={() => void store.removeAccount(account.uuid)}
                >
                  <Trash2 size={14} />
                </button>
              </motion.div>
            );
          })}
        </div>
      )}

      {accounts.length > 0 && (
        <button type="button" className="add-account" data-testid="signin-add" onClick={signIn.startSignIn}>
          <UserPlus size={14} /> Add another account
        </button>
      )}

      <div className="how-auth card">
        <h3 className="how-auth-title">
          <Info size={14} /> How authentication works
        </h3>
        <ul>
          {HOW_IT_WORKS.map((point) => (
            <li key={point}>{point}</li>
          ))}
        </ul>
      </div>
    </div>
  );
}
