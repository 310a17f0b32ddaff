import { ChartColumn, Clock, Pause, Play, Settings, Volume2, Zap } from "lucide-preact";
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

// The card renders every second; elements made once here are skipped by the
// diff instead of being built and compared again on each tick.
const settingsIcon = <Settings size={20} />;
const clockIcon = <Clock size={16} class="status-clock" />;
const nagsIcon = <Zap size={18} class="status-tile-icon" />;
const focusIcon = <ChartColumn size={18} class="status-tile-icon" />;
const streakTile = (
  <div class="status-tile">
    <span class="status-tile-icon" aria-hidden="true">
      🔥
    </span>
    <span class="status-tile-label">Streak</span>
    <span class="status-tile-value">1d</span>
  </div>
);
const listenIcon = <Volume2 size={18} />;
const resumeIcon = <Play size={14} />;
const pauseIcon = <Pause size={14} />;
const footer = <p class="status-footer">Brrap v0.1.0 – Beta</p>;

export interface StatusCardProps {
  onOpenSettings: () => void;
  idleSeconds: number;
  nags: number;
  focusTime: number;
  isPaused: boolean;
  onPreview: () => void;
  onPause: () => void;
}

export function StatusCard({ onOpenSettings, idleSeconds, nags, focusTime, isPaused, onPreview, onPause }: StatusCardProps) {
  return (
    <div class={`status-card${isPaused ? " is-paused" : ""}`}>
      <div class="status-header">
        <div class="status-heading">
          <div>
            <p class="status-label">{isPaused ? "System Paused" : "Current Status"}</p>
            <p class="status-line">
              {isPaused ? "Monitoring Disabled" : "Watching you..."}
              <span class="status-dot" />
            </p>
          </div>
          <button type="button" class="status-gear" aria-label="Settings" onClick={onOpenSettings}>
            {settingsIcon}
          </button>
        </div>
        <div class="status-idle">
          {clockIcon}
          <span>{isPaused ? "Timer inactive" : `Idle for ${formatClock(idleSeconds)}`}</span>
        </div>
      </div>

      <div class="status-tiles">
        <div class="status-tile">
          {nagsIcon}
          <span class="status-tile-label">Nags</span>
          <span class="status-tile-value">{nags}</span>
        </div>
        <div class="status-tile">
          {focusIcon}
          <span class="status-tile-label">Focus</span>
          <span class="status-tile-value">{formatFocus(focusTime)}</span>
        </div>
        {streakTile}
      </div>

      <div class="status-actions">
        <button type="button" class="status-listen" onClick={onPreview}>
          {listenIcon}
          Listen Sound
        </button>
        <button type="button" class="status-pause" onClick={onPause}>
          {isPaused ? resumeIcon : pauseIcon}
          {isPaused ? "Resume Monitoring" : "Pause Session"}
        </button>
      </div>

      {footer}
    </div>
  );
}
