import { ChartColumn, Clock, Pause, Play, Settings, Volume2, Zap } from "lucide-preact";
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
            <Settings size={20} />
          </button>
        </div>
        <div class="status-idle">
          <Clock size={16} class="status-clock" />
          <span>{isPaused ? "Timer inactive" : `Idle for ${formatClock(idleSeconds)}`}</span>
        </div>
      </div>

      <div class="status-tiles">
        <div class="status-tile">
          <Zap size={18} class="status-tile-icon" />
          <span class="status-tile-label">Nags</span>
          <span class="status-tile-value">{nags}</span>
        </div>
        <div class="status-tile">
          <ChartColumn size={18} class="status-tile-icon" />
          <span class="status-tile-label">Focus</span>
          <span class="status-tile-value">{formatFocus(focusTime)}</span>
        </div>
        <div class="status-tile">
          <span class="status-tile-icon" aria-hidden="true">
            🔥
          </span>
          <span class="status-tile-label">Streak</span>
          <span class="status-tile-value">1d</span>
        </div>
      </div>

      <div class="status-actions">
        <button type="button" class="status-listen" onClick={onPreview}>
          <Volume2 size={18} />
          Listen Sound
        </button>
        <button type="button" class="status-pause" onClick={onPause}>
          {isPaused ? <Play size={14} /> : <Pause size={14} />}
          {isPaused ? "Resume Monitoring" : "Pause Session"}
        </button>
      </div>

      <p class="status-footer">Brrap v0.1.0 – Beta</p>
    </div>
  );
}
