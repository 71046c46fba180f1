import { Check, Copy, ExternalLink, Loader2, Shield, TriangleAlert, X } from "lucide-react";

import type { SignInState } from "../app/signIn";
import { useCopied, useDots } from "../lib/useCopied";
import { openInBrowser } from "../lib/openInBrowser";
import { Modal } from "./Modal";

// The short form of Microsoft's device-login address shown on the button;
// the button itself opens the address the sign-in returned.
const DEVICE_LOGIN_SHORT = "microsoft.com/link";

export function SignInDialog({ state, onClose }: { state: SignInState; onClose: () => void }) {
  return (
    <Modal
      open={state.open}
      onClose={onClose}
      testId="signin-dialog"
      className="signin-panel"
      icon={
        <span className="signin-shield">
          <Shield size={18} />
        </span>
      }
      title="Microsoft Sign In"
      subtitle="Official OAuth2 device code flow"
    >
      <div className="signin-body">
        <SignInBody state={state} onClose={onClose} />
      </div>
      <p className="signin-footer">
        Your credentials go directly to Microsoft. We never see your password. Tokens are stored locally on your device
        only.
      </p>
    </Modal>
  );
}

function SignInBody({ state, onClose }: { state: SignInState; onClose: () => void }) {
  if (state.notSaved) {
    return (
      <div className="signin-warning" data-testid="signin-not-saved">
        <span className="signin-warning-icon">
          <TriangleAlert size={20} />
        </span>
        <p className="signin-warning-title">Signed in as {state.notSaved.username}</p>
        <p className="signin-warning-text">
          Your sign-in could not be saved, so you will need to sign in again after the launcher restarts:{" "}
          {state.notSaved.message}
        </p>
        <button type="button" className="button-secondary" onClick={onClose}>
          Continue
        </button>
      </div>
    );
  }
  if (state.error) {
    return (
      <div className="signin-error" data-testid="signin-error">
        <span className="signin-error-icon">
          <X size={22} />
        </span>
        <p className="signin-error-title">Authentication Failed</p>
        <p className="signin-error-text">{state.error}</p>
      </div>
    );
  }
  if (state.userCode && state.verificationUri) {
    return <CodeSteps code={state.userCode} uri={state.verificationUri} polling={state.polling} />;
  }
  return (
    <div className="signin-loading">
      <span className="spinner" />
    </div>
  );
}

function CodeSteps({ code, uri, polling }: { code: string; uri: string; polling: boolean }) {
  const [copied, copy] = useCopied();
  const dots = useDots();
  return (
    <ol className="signin-steps">
      <li>
        <span className="signin-step-number">1</span>
        <div className="signin-step">
          <span className="signin-step-title">Copy this code</span>
          <button type="button" className="signin-code" data-testid="signin-code" onClick={() => copy(code)}>
            <span className="signin-code-text">{code}</span>
            <span className={`signin-code-copy${copied ? " copied" : ""}`}>
              {copied ? <Check size={12} /> : <Copy size={12} />}
              {copied ? "Copied!" : "Copy"}
            </span>
          </button>
        </div>
      </li>
      <li>
        <span className="signin-step-number">2</span>
        <div className="signin-step">
          <span className="signin-step-title">Sign in at Microsoft</span>
          <button type="button" className="signin-open" data-testid="signin-open" onClick={() => openInBrowser(uri)}>
            <ExternalLink size={14} />
            Open {DEVICE_LOGIN_SHORT}
          </button>
        </div>
      </li>
      <li>
        <span className="signin-step-number">3</span>
        <div className="signin-step">
          <span className="signin-step-title">
            Waiting for sign-in<span className="dots">{dots}</span>
          </span>
          {polling && (
            <span className="signin-waiting" data-testid="signin-waiting">
              <Loader2 size={12} className="spin" />
              <span>
                Waiting for you to sign in<span className="dots">{dots}</span>
              </span>
            </span>
          )}
        </div>
      </li>
    </ol>
  );
}
