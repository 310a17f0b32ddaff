import { CircleCheck, Pause, Play, Trash2 } from "lucide-preact";
import { withoutEmoji, withPlainSymbols } from "./emoji";
import type { SoundEntry } from "./sounds";
import "./SoundRow.css";

export interface SoundRowProps {
  sound: SoundEntry;
  isActive: boolean;
  isPreviewing: boolean;
  /** The loop's beat, which the active entry's badge dot blinks with. */
  isOffBeat: boolean;
  onPreview: () => void;
  onSetDefault: (event: Event) => void;
  /** Absent for a sound that cannot be deleted (a built-in one). */
  onDelete?: (event: Event) => void;
}

/**
 * One sound of the gallery. Its text and its controls are siblings, each
 * text a paragraph of its own: WebKit's page process has ended on a screen
 * reader's reading of a control inside an element that carries text, and of
 * list items, so the row is neither.
 */
export function SoundRow({ sound, isActive, isPreviewing, isOffBeat, onPreview, onSetDefault, onDelete }: SoundRowProps) {
  const spoken = withoutEmoji(sound.name) || sound.name;
  return (
    <div data-sound-id={sound.id} class={`sound${isActive ? " is-active" : ""}`}>
      <button
        type="button"
        class="sound-preview"
        aria-label={`Preview ${spoken}${isActive ? ", active" : ""}`}
        aria-pressed={isPreviewing}
        onClick={onPreview}
      >
        {isPreviewing ? <Pause size={16} /> : <Play size={16} />}
      </button>
      <div class="sound-text">
        <p class="sound-name">{withPlainSymbols(sound.name)}</p>
        <p class="sound-desc">{sound.desc}</p>
      </div>
      {isActive ? (
        <p class="sound-badge">
          <span class={`sound-badge-dot${isOffBeat ? " is-dim" : ""}`} />
          Active
        </p>
      ) : (
        <div class="sound-actions">
          <button type="button" data-tooltip="Set as default" aria-label={`Set ${spoken} as default`} onClick={onSetDefault}>
            <CircleCheck size={16} />
          </button>
          {onDelete && (
            <button type="button" data-tooltip="Delete" aria-label={`Delete ${spoken}`} class="sound-delete" onClick={onDelete}>
              <Trash2 size={16} />
            </button>
          )}
        </div>
      )}
    </div>
  );
}
