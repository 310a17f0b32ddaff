import { ChartColumn, Clock, Pause, Play, Settings, Volume2, Zap } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { version } from "../package.json";
import { withPlainSymbols } from "./emoji";
import { isOffBeat } from "./monitor";
import "./tokens.css";
import "./StatusCard.css";

const twoDigits = (n: number) => String(n).padStart(2, "0");

export function formatClock(seconds: number): string {
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  return `${twoDigits(hours)}:${twoDigits(minutes)}:${twoDigits(seconds % 60)}`;
}

export function formatFocus(seconds: number): string {
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m`;
  // toFixed rounds the exact binary value and sends ties to the larger tenth.
  return `${(seconds / 3600).toFixed(1)}h`;
}

const counted = (n: number | string, unit: string) => `${n} ${unit}${n === 1 ? "" : "s"}`;

/** The focus time as a screen reader says it: "41 seconds" where the tile shows "41s". */
export function spokenFocus(seconds: number): string {
  if (seconds < 60) return counted(seconds, "second");
  if (seconds < 3600) return counted(Math.floor(seconds / 60), "minute");
  return counted((seconds / 3600).toFixed(1), "hour");
}

// The card renders every second while shown; elements made once here are skipped by the
// diff instead of being built and compared again on each tick.
const settingsIcon = <Settings size={20} />;
const clockIcon = <Clock size={16} class="status-clock" />;
const nagsIcon = <Zap size={18} class="status-tile-icon" />;
const focusIcon = <ChartColumn size={18} class="status-tile-icon" />;
const streakIcon = (
  <span class="status-tile-icon" aria-hidden="true">
    {withPlainSymbols("🔥")}
  </span>
);
const listenIcon = <Volume2 size={18} />;
const resumeIcon = <Play size={14} />;
const pauseIcon = <Pause size={14} />;
const streakTile = <Tile label="Streak" spoken="1 day" value="1d" icon={streakIcon} />;
const footer = <p class="status-footer">{`Brrap v${version} – Beta`}</p>;

/**
 * A value the user can reach with Tab and hear as it is now. A screen reader
 * keeps the name it first read of an element, and WebKitGTK tells it of no
 * change: each new value comes in an element of its own, read afresh. That
 * element is an empty one laid over the box, so that a new value changes
 * only its text in what is drawn: the box, its icon and its label stay, and
 * the engine lays out and paints the text alone. The element that has the
 * focus keeps it while its value changes.
 */
function Reading({
  label,
  class: className,
  role = "img",
  title,
  children,
}: {
  label: string;
  class: string;
  role?: "img" | "timer";
  title?: string;
  children: ComponentChildren;
}) {
  const [isFocused, setIsFocused] = useState(false);
  const element = useRef({ key: 0, label });
  if (!isFocused && element.current.label !== label) element.current = { key: element.current.key + 1, label };
  return (
    <div class={`status-reading ${className}`} title={title}>
      {children}
      <span
        key={element.current.key}
        class="status-reading-name"
        role={role}
        tabIndex={0}
        aria-label={label}
        onFocus={() => setIsFocused(true)}
        onBlur={() => setIsFocused(false)}
      />
    </div>
  );
}

function Tile({ label, spoken, value, icon }: { label: string; spoken: string; value: string; icon: ComponentChildren }) {
  return (
    <Reading class="status-tile" label={`${label} ${spoken}`}>
      {icon}
      <span class="status-tile-label" aria-hidden="true">
        {label}
      </span>
      <span class="status-tile-value" aria-hidden="true">
        {value}
      </span>
    </Reading>
  );
}

/**
 * The pause button, a toggle that is pressed while monitoring is paused. Its
 * words change with it, and a screen reader would keep saying the first: a
 * press makes a new button, which takes the focus of the old one.
 */
function PauseButton({ isPaused, onPause }: { isPaused: boolean; onPause: () => void }) {
  const button = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  useLayoutEffect(() => {
    if (refocus.current) button.current?.focus();
    refocus.current = false;
  }, [isPaused]);
  const text = isPaused ? "Resume Monitoring" : "Pause Session";
  return (
    // Named as written: the capitals are only its style.
    <button
      type="button"
      key={text}
      ref={button}
      class="status-pause"
      aria-label={text}
      aria-pressed={isPaused}
      onClick={(event) => {
        refocus.current = event.currentTarget === document.activeElement;
        onPause();
      }}
    >
      {isPaused ? resumeIcon : pauseIcon}
      {text}
    </button>
  );
}

export interface StatusCardProps {
  onOpenSettings: () => void;
  idleSeconds: number;
  nags: number;
  focusTime: number;
  isPaused: boolean;
  /** Why the host cannot tell the idle time; null while it can. */
  idleUnavailable?: string | null;
  /** Why the latest nag could not play; null once one has. */
  nagFailure?: string | null;
  onPreview: () => void;
  onPause: () => void;
}

export function StatusCard({
  onOpenSettings,
  idleSeconds,
  nags,
  focusTime,
  isPaused,
  idleUnavailable = null,
  nagFailure = null,
  onPreview,
  onPause,
}: StatusCardProps) {
  // Bright on one tick and half on the next: a two-second cycle.
  const isDim = !isPaused && isOffBeat(idleSeconds, focusTime);
  // A failing source answers 0, which would read as a user at work.
  const unavailable = !isPaused && idleUnavailable !== null;
  const idleText = isPaused ? "Timer inactive" : unavailable ? "Idle time unavailable" : `Idle for ${formatClock(idleSeconds)}`;
  // The same element as before is skipped by the diff: a tick goes through
  // the tile whose figure it changed, not through the other two.
  const nagsTile = useMemo(
    () => (
      <Tile
        label="Nags"
        spoken={nagFailure === null ? String(nags) : `${nags}, the last one could not play`}
        value={String(nags)}
        icon={nagsIcon}
      />
    ),
    [nags, nagFailure],
  );
  const focusSpoken = spokenFocus(focusTime);
  const focusValue = formatFocus(focusTime);
  const focusTile = useMemo(
    () => <Tile label="Focus" spoken={focusSpoken} value={focusValue} icon={focusIcon} />,
    [focusSpoken, focusValue],
  );
  const actions = useMemo(
    () => (
      <div class="status-actions">
        <button type="button" class="status-listen" onClick={onPreview}>
          {listenIcon}
          Listen Sound
        </button>
        <PauseButton isPaused={isPaused} onPause={onPause} />
      </div>
    ),
    [onPreview, onPause, isPaused],
  );
  return (
    <div class={`status-card${isPaused ? " is-paused" : ""}`}>
      <div class="status-header">
        <div class="status-heading">
          <div>
            <p class="status-label">{isPaused ? "System Paused" : "Current Status"}</p>
            <p class="status-line">
              {isPaused ? "Monitoring Disabled" : "Watching you..."}
              <span class={`status-dot${isDim ? " is-dim" : ""}`} />
            </p>
          </div>
          <button type="button" class="status-gear" aria-label="Settings" onClick={onOpenSettings}>
            {settingsIcon}
          </button>
        </div>
        {/* A timer is never read out by itself at each second, only when reached. */}
        <Reading class="status-idle" role="timer" label={idleText} title={unavailable ? idleUnavailable! : undefined}>
          {clockIcon}
          <span aria-hidden="true">{idleText}</span>
        </Reading>
      </div>

      <div class="status-tiles">
        {nagsTile}
        {focusTile}
        {streakTile}
      </div>

      {/* A silent nag counts for nothing; the user learns of it here, with the host's reason. */}
      {nagFailure !== null && (
        <p class="status-nag-failure" title={nagFailure}>
          Last nag could not play
        </p>
      )}

      {actions}

      {footer}
    </div>
  );
}
