import { BellRing, ChevronLeft, CircleCheck, Music, Pause, Play, Trash2, Upload } from "lucide-preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke } from "./bridge";
import type { Settings, SettingsChange } from "./settings";
import { builtInSoundIds, type SoundEntry } from "./sounds";
import "./tokens.css";
import "./SettingsPanel.css";

export const thresholdPresets = [
  { label: "10s", value: 10 },
  { label: "30s", value: 30 },
  { label: "45s", value: 45 },
  { label: "1m", value: 60 },
  { label: "3m", value: 180 },
  { label: "5m", value: 300 },
  { label: "10m", value: 600 },
] as const;

const audioDialogOptions = {
  multiple: false,
  filters: [{ name: "Audio", extensions: ["mp3", "wav", "m4a"] }],
};

/** The whole number at the start of the custom field's text, or null. */
export function parseThreshold(text: string): number | null {
  const leading = /^[+-]?\d+/.exec(text);
  return leading ? Number(leading[0]) : null;
}

export function importedEntry(path: string, random: () => number = Math.random): SoundEntry {
  return {
    // "0." and five fractional digits come first in the base-36 text.
    id: random().toString(36).slice(7),
    name: path.split(/[/\\]/).pop() || "Custom Sound",
    file: path,
    isDefault: false,
    desc: "Imported sound",
  };
}

export interface SettingsPanelProps {
  onBack: () => void;
  /** AppRoot's own settings: the panel keeps no copy, so each change takes effect at once. */
  settings: Settings;
  onChange: (change: SettingsChange) => void;
}

export function SettingsPanel({ onBack, settings, onChange }: SettingsPanelProps) {
  const { idleThreshold, isRepeatEnabled, activeSoundId, sounds } = settings;
  const [previewingId, setPreviewingId] = useState<string | null>(null);
  const presetRow = useRef<HTMLDivElement>(null);
  const highlight = useRef<HTMLSpanElement>(null);
  const highlightPlaced = useRef(false);

  // The highlight is one element that moves, so it can glide from the old button to the new one.
  useLayoutEffect(() => {
    const overlay = highlight.current!;
    const chosen = presetRow.current!.querySelector<HTMLElement>(".preset.is-chosen");
    if (!chosen) {
      overlay.style.opacity = "0";
      return;
    }
    overlay.style.transition = highlightPlaced.current ? "" : "none";
    overlay.style.transform = `translate(${chosen.offsetLeft}px, ${chosen.offsetTop}px)`;
    overlay.style.width = `${chosen.offsetWidth}px`;
    overlay.style.height = `${chosen.offsetHeight}px`;
    overlay.style.opacity = "1";
    highlightPlaced.current = true;
  }, [idleThreshold]);

  async function togglePreview(sound: SoundEntry) {
    try {
      if (previewingId === sound.id) {
        await invoke("stop_sound");
        setPreviewingId(null);
      } else {
        await invoke("play_sound", { name: sound.file });
        setPreviewingId(sound.id);
      }
    } catch (error) {
      console.error("Failed to play sound:", error);
    }
  }

  function deleteSound(sound: SoundEntry) {
    onChange((current) => ({ sounds: current.sounds.filter((entry) => entry.id !== sound.id) }));
  }

  async function importSound() {
    try {
      const answer = await invoke("plugin:dialog|open", { options: audioDialogOptions });
      if (typeof answer === "string" && answer !== "") {
        onChange((current) => ({ sounds: [...current.sounds, importedEntry(answer)] }));
      }
    } catch (error) {
      console.error("Upload failed:", error);
    }
  }

  async function closeSettings() {
    try {
      await invoke("stop_sound");
    } catch {
      // Staying on the panel is the whole answer; a later click tries again.
      return;
    }
    onBack();
  }

  return (
    <div class="settings">
      <header class="settings-header">
        <div>
          <h1 class="settings-title">Settings</h1>
          <p class="settings-subtitle">Configure your experience</p>
        </div>
        <button type="button" class="settings-back" aria-label="Back" onClick={closeSettings}>
          <ChevronLeft size={20} />
        </button>
      </header>

      <section class="settings-section">
        <div class="settings-section-head">
          <div>
            <h2>
              <BellRing size={16} class="settings-section-icon" />
              Idle Detection
            </h2>
            <p>Wait time before triggering the sound</p>
          </div>
          <button
            type="button"
            role="switch"
            aria-checked={isRepeatEnabled}
            class={`repeat-toggle${isRepeatEnabled ? " is-on" : ""}`}
            onClick={() => onChange({ isRepeatEnabled: !isRepeatEnabled })}
          >
            Repeats
            <span class="repeat-switch">
              <span class="repeat-knob" />
            </span>
          </button>
        </div>

        <div class="presets" ref={presetRow}>
          <span class="preset-highlight" ref={highlight} />
          {thresholdPresets.map((preset) => (
            <button
              type="button"
              key={preset.value}
              class={`preset${preset.value === idleThreshold ? " is-chosen" : ""}`}
              aria-pressed={preset.value === idleThreshold}
              onClick={() => onChange({ idleThreshold: preset.value })}
            >
              {preset.label}
            </button>
          ))}
          <label class="custom-threshold">
            <input
              type="number"
              placeholder="Custom"
              onInput={(event) => {
                const value = parseThreshold(event.currentTarget.value);
                if (value !== null) onChange({ idleThreshold: value });
              }}
            />
            <span>SEC</span>
          </label>
        </div>
      </section>

      <section class="settings-section">
        <div class="settings-section-head">
          <div>
            <h2>
              <Music size={16} class="settings-section-icon" />
              Sounds Gallery
            </h2>
            <p>Choose your motivation or upload custom audio</p>
          </div>
        </div>

        <ul class="sounds">
          {sounds.map((sound) => {
            const isActive = sound.id === activeSoundId;
            const isPreviewing = sound.id === previewingId;
            return (
              <li key={sound.id} class={`sound${isActive ? " is-active" : ""}`}>
                <button
                  type="button"
                  class="sound-preview"
                  aria-label={`Preview ${sound.name}`}
                  aria-pressed={isPreviewing}
                  onClick={() => togglePreview(sound)}
                >
                  {isPreviewing ? <Pause size={16} /> : <Play size={16} />}
                </button>
                <div class="sound-text">
                  <p class="sound-name">{sound.name}</p>
                  <p class="sound-desc">{sound.desc}</p>
                </div>
                {isActive ? (
                  <span class="sound-badge">
                    <span class="sound-badge-dot" />
                    Active
                  </span>
                ) : (
                  <span class="sound-actions">
                    <button type="button" title="Set as default" onClick={() => onChange({ activeSoundId: sound.id })}>
                      <CircleCheck size={16} />
                    </button>
                    {!builtInSoundIds.includes(sound.id) && (
                      <button type="button" title="Delete" class="sound-delete" onClick={() => deleteSound(sound)}>
                        <Trash2 size={16} />
                      </button>
                    )}
                  </span>
                )}
              </li>
            );
          })}
        </ul>

        <button type="button" class="sound-import" onClick={importSound}>
          <Upload size={18} />
          Drop audio files or click to upload
        </button>
      </section>

      <footer class="settings-footer">
        <button type="button" class="settings-save" onClick={closeSettings}>
          Save Changes
        </button>
      </footer>
    </div>
  );
}
