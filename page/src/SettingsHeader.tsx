import { ChevronLeft } from "lucide-preact";
import type { ComponentChildren } from "preact";

export function SettingsHeader({ onBack }: { onBack: () => void }) {
  return (
    <header class="settings-header">
      <div>
        <h1 class="settings-title">Settings</h1>
        <p class="settings-subtitle">Configure your experience</p>
      </div>
      <button type="button" class="settings-back" aria-label="Back" onClick={onBack}>
        <ChevronLeft size={20} />
      </button>
    </header>
  );
}

export interface SectionHeadingProps {
  icon: ComponentChildren;
  title: string;
  subtitle: string;
  /** A control that belongs to the section as a whole, beside its heading. */
  children?: ComponentChildren;
}

/** The heading every section of the panel starts with. */
export function SectionHeading({ icon, title, subtitle, children }: SectionHeadingProps) {
  return (
    <div class="settings-section-head">
      <div>
        <h2>
          {icon}
          {title}
        </h2>
        <p>{subtitle}</p>
      </div>
      {children}
    </div>
  );
}
