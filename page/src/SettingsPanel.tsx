// The panel's own rules come before its parts', which may refine them.
import "./tokens.css";
import "./SettingsPanel.css";
import { useLayoutEffect, useRef } from "preact/hooks";
import { stopSound } from "./commands";
import type { Settings, SettingsChange } from "./settings";
import { SettingsHeader } from "./SettingsHeader";
import { SoundGallery } from "./SoundGallery";
import { StartAtLogin } from "./StartAtLogin";
import { ThresholdSection } from "./ThresholdSection";

export interface SettingsPanelProps {
  onBack: () => void;
  /** AppRoot's own settings: the panel keeps no copy, so each change takes effect at once. */
  settings: Settings;
  onChange: (change: SettingsChange) => void;
  /** The loop's beat, which the active sound's badge dot blinks with. */
  isOffBeat: boolean;
}

export function SettingsPanel({ onBack, settings, onChange, isOffBeat }: SettingsPanelProps) {
  async function closeSettings() {
    try {
      await stopSound();
    } catch {
      // Staying on the panel is the whole answer; a later click tries again.
      return;
    }
    onBack();
  }

  // Escape leaves the panel as the back button does, wherever the focus is.
  const leave = useRef(closeSettings);
  leave.current = closeSettings;
  useLayoutEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) void leave.current();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);

  return (
    <div class="settings">
      <SettingsHeader onBack={closeSettings} />
      <ThresholdSection
        idleThreshold={settings.idleThreshold}
        isRepeatEnabled={settings.isRepeatEnabled}
        onChange={onChange}
      />
      <SoundGallery
        sounds={settings.sounds}
        activeSoundId={settings.activeSoundId}
        onChange={onChange}
        isOffBeat={isOffBeat}
      />
      <StartAtLogin />
      <footer class="settings-footer">
        <button type="button" class="settings-save" onClick={closeSettings}>
          Save Changes
        </button>
      </footer>
    </div>
  );
}
