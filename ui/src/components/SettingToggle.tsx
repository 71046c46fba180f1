// One on/off row of the Settings page; the whole row is the click target.
export function SettingToggle({
  label,
  description,
  checked,
  onChange,
  testId,
}: {
  label: string;
  description: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  testId?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      className="setting-toggle"
      data-testid={testId}
      onClick={() => onChange(!checked)}
    >
      <span className="setting-toggle-text">
        <span className="setting-toggle-label">{label}</span>
        <span className="setting-toggle-description">{description}</span>
      </span>
      <span className={`switch${checked ? " on" : ""}`}>
        <span className="switch-knob" />
      </span>
    </button>
  );
}
