import { BellRing } from "lucide-preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Settings, SettingsChange } from "./settings";
import { SectionHeading } from "./SettingsHeader";
import { Switch } from "./Switch";
import "./ThresholdSection.css";

export const thresholdPresets = [
  { label: "10s", value: 10 },
  { label: "30s", value: 30 },
  { label: "45s", value: 45 },
  { label: "1m", value: 60 },
  { label: "3m", value: 180 },
  { label: "5m", value: 300 },
  { label: "10m", value: 600 },
] as const;

/**
 * A wait time as a screen reader should say it: "10 seconds" where the button
 * shows "10s", which it reads as "ten z".
 */
export function spokenDuration(seconds: number): string {
  const [count, unit] = seconds % 60 === 0 && seconds !== 0 ? [seconds / 60, "minute"] : [seconds, "second"];
  return `${count} ${unit}${count === 1 ? "" : "s"}`;
}

/** The whole number at the start of the custom field's text, or null. */
export function parseThreshold(text: string): number | null {
  const leading = /^[+-]?\d+/.exec(text);
  return leading ? Number(leading[0]) : null;
}

interface HighlightPlace {
  left: number;
  top: number;
  width: number;
  height: number;
  /** False for the first placement, which jumps instead of gliding in from the corner. */
  glides: boolean;
}

/**
 * Where the highlight of the chosen preset sits, or null when no preset is
 * chosen. It is one element that moves, so it can glide from the old button
 * to the new one; it keeps its last place while hidden.
 */
function useHighlightPlace(row: { current: HTMLElement | null }, idleThreshold: number) {
  const [place, setPlace] = useState<HighlightPlace | null>(null);
  const [shown, setShown] = useState(false);
  useLayoutEffect(() => {
    const chosen = row.current!.querySelector<HTMLElement>(".preset.is-chosen");
    setShown(chosen !== null);
    if (!chosen) return;
    const { offsetLeft: left, offsetTop: top, offsetWidth: width, offsetHeight: height } = chosen;
    setPlace((before) => ({ left, top, width, height, glides: before !== null }));
  }, [idleThreshold]);
  return { place, shown };
}

function highlightStyle({ place, shown }: ReturnType<typeof useHighlightPlace>) {
  if (!place) return { opacity: "0" };
  return {
    transition: place.glides ? undefined : "none",
    transform: `translate(${place.left}px, ${place.top}px)`,
    width: `${place.width}px`,
    height: `${place.height}px`,
    opacity: shown ? "1" : "0",
  };
}

export interface ThresholdSectionProps {
  idleThreshold: Settings["idleThreshold"];
  isRepeatEnabled: Settings["isRepeatEnabled"];
  onChange: (change: SettingsChange) => void;
}

/** How long the user may be idle before the nag, and whether it repeats. */
export function ThresholdSection({ idleThreshold, isRepeatEnabled, onChange }: ThresholdSectionProps) {
  const presetRow = useRef<HTMLDivElement>(null);
  const highlight = useHighlightPlace(presetRow, idleThreshold);
  return (
    <section class="settings-section">
      <SectionHeading
        icon={<BellRing size={16} class="settings-section-icon" />}
        title="Idle Detection"
        subtitle="Wait time before triggering the sound"
      >
        <Switch
          label="Repeats"
          on={isRepeatEnabled}
          onFlip={() => onChange({ isRepeatEnabled: !isRepeatEnabled })}
        />
      </SectionHeading>

      <div class="presets" ref={presetRow}>
        <span class="preset-highlight" style={highlightStyle(highlight)} />
        {thresholdPresets.map((preset) => (
          <button
            type="button"
            key={preset.value}
            class={`preset${preset.value === idleThreshold ? " is-chosen" : ""}`}
            aria-pressed={preset.value === idleThreshold}
            aria-label={spokenDuration(preset.value)}
            onClick={() => onChange({ idleThreshold: preset.value })}
          >
            {preset.label}
          </button>
        ))}
        <label class="custom-threshold">
          <input
            type="number"
            placeholder="Custom"
            aria-label="Custom wait time in seconds"
            onInput={(event) => {
              const value = parseThreshold(event.currentTarget.value);
              if (value !== null) onChange({ idleThreshold: value });
            }}
          />
          <span aria-hidden="true">SEC</span>
        </label>
      </div>
    </section>
  );
}
