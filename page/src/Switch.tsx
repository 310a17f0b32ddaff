import "./Switch.css";

export interface SwitchProps {
  label: string;
  on: boolean;
  onFlip: () => void;
  /** Off while what it stands for is not known, or a change is on its way. */
  disabled?: boolean;
  /** The id of what says more of it (a failure shown beside it). */
  describedBy?: string;
}

/** An on/off switch with its label: one button that a screen reader names and says the state of. */
export function Switch({ label, on, onFlip, disabled = false, describedBy }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-label={label}
      aria-checked={on}
      aria-describedby={describedBy}
      disabled={disabled}
      class={`switch${on ? " is-on" : ""}`}
      onClick={onFlip}
    >
      {label}
      <span class="switch-track">
        <span class="switch-knob" />
      </span>
    </button>
  );
}
