import { useEffect, useRef, useState } from "react";

// Copies a text and reports "copied" for a while. The mark shows at once,
// without waiting for the clipboard; a failed write is not reported.
export function useCopied(durationMs = 2000): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = (text: string) => {
    navigator.clipboard?.writeText(text).catch(() => {});
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), durationMs);
  };
  return [copied, copy];
}

// "", ".", "..", "..." in turn, one step every 500 ms.
export function useDots(): string {
  const [step, setStep] = useState(0);
  useEffect(() => {
    const id = setInterval(() => setStep((s) => (s + 1) % 4), 500);
    return () => clearInterval(id);
  }, []);
  return ".".repeat(step);
}
