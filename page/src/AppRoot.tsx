import { useCallback, useLayoutEffect, useState } from "preact/hooks";
import { invoke } from "./bridge";
import { monitorTick } from "./monitor";
import { applySettingsChange, initialSettings, type SettingsChange } from "./settings";
import { SettingsPanel } from "./SettingsPanel";
import { SplashScreen } from "./SplashScreen";
import { StatusCard } from "./StatusCard";
import { findActiveSound } from "./sounds";
import "./tokens.css";
import "./AppRoot.css";

export const splashMilliseconds = 1200;
export const tickMilliseconds = 1000;

export function AppRoot() {
  const [isReady, setIsReady] = useState(false);
  const [view, setView] = useState<"tray" | "settings">("tray");
  const [idleSeconds, setIdleSeconds] = useState(0);
  const [nags, setNags] = useState(0);
  const [focusTime, setFocusTime] = useState(0);
  const [isPaused, setIsPaused] = useState(false);
  const [isPlaying, setIsPlaying] = useState(false);
  const [settings, setSettings] = useState(initialSettings);
  const changeSettings = useCallback(
    (change: SettingsChange) => setSettings((current) => applySettingsChange(current, change)),
    [],
  );

  useLayoutEffect(() => {
    const splash = setTimeout(() => {
      setIsReady(true);
      invoke("show_main_window").catch(() => {});
    }, splashMilliseconds);
    return () => clearTimeout(splash);
  }, []);

  // A layout effect runs in the same task as the render of a change, so the
  // next tick comes a full period after the change itself. The settings keep
  // their identity through a change that changes nothing.
  useLayoutEffect(() => {
    const inputs = { ...settings, isPaused, isPlaying };
    const effects = { invoke, setIdleSeconds, setIsPlaying, setNags, setFocusTime };
    const timer = setInterval(() => void monitorTick(inputs, effects), tickMilliseconds);
    return () => clearInterval(timer);
  }, [isPaused, isPlaying, settings]);

  if (!isReady) return <SplashScreen />;

  return (
    <div class="app-root">
      <div class="app-area">
        <div class={`app-frame app-frame-${view}`}>
          {view === "tray" ? (
            <StatusCard
              onOpenSettings={() => setView("settings")}
              idleSeconds={idleSeconds}
              nags={nags}
              focusTime={focusTime}
              isPaused={isPaused}
              onPreview={() => {
                invoke("play_sound", { name: findActiveSound(settings.sounds, settings.activeSoundId).file }).catch(() => {});
              }}
              onPause={() => setIsPaused((paused) => !paused)}
            />
          ) : (
            <SettingsPanel onBack={() => setView("tray")} settings={settings} onChange={changeSettings} />
          )}
        </div>
      </div>
    </div>
  );
}
