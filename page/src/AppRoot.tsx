import { useCallback, useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "./bridge";
import { playSound } from "./commands";
import { commands, events, reloadedMarker } from "./shared_words.json";
import { isOffBeat, monitorTick } from "./monitor";
import { applySettingsChange, initialSettings, type SettingsChange } from "./settings";
import { SettingsPanel } from "./SettingsPanel";
import { useShownState } from "./shown";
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
  // The figures that change at every tick render only while the page is shown.
  const [idleSeconds, setIdleSeconds] = useShownState(0);
  const [nags, setNags] = useShownState(0);
  const [focusTime, setFocusTime] = useShownState(0);
  const [isPaused, setIsPaused] = useState(false);
  const [isPlaying, setIsPlaying] = useState(false);
  const [hasNagged, setHasNagged] = useState(false);
  const [idleUnavailable, setIdleUnavailable] = useState<string | null>(null);
  const [nagFailure, setNagFailure] = useState<string | null>(null);
  const [settings, setSettings] = useState(initialSettings);
  const [announcement, setAnnouncement] = useState("");
  const changeSettings = useCallback(
    (change: SettingsChange) => setSettings((current) => applySettingsChange(current, change)),
    [],
  );

  useLayoutEffect(() => {
    // Loaded again after a crash (the host puts the marker after the
    // address), the page leaves the window as it was: a window closed to
    // the tray stays there.
    const reloaded = location.hash === reloadedMarker;
    const splash = setTimeout(() => {
      setIsReady(true);
      if (!reloaded) invoke(commands.showMainWindow).catch(() => {});
    }, splashMilliseconds);
    return () => clearTimeout(splash);
  }, []);

  // A layout effect runs in the same task as the render of a change, so the
  // next tick comes a full period after the change itself. The settings keep
  // their identity through a change that changes nothing.
  useLayoutEffect(() => {
    const inputs = { ...settings, isPaused, isPlaying, hasNagged };
    const effects = {
      invoke,
      setIdleSeconds,
      setIsPlaying,
      setHasNagged,
      setNags,
      setFocusTime,
      setNagFailure,
      announce: setAnnouncement,
    };
    const timer = setInterval(() => void monitorTick(inputs, effects), tickMilliseconds);
    return () => clearInterval(timer);
  }, [isPaused, isPlaying, hasNagged, settings]);

  // The idle command answers 0 when its source fails, as for a user at work;
  // the host tells apart what its latest query met. It says so whenever that
  // changes, and is asked once here, after the listener is in place, for
  // what it knew before the page loaded (a page loaded again after a crash):
  // the loop's one round trip a second stays the only one.
  useLayoutEffect(() => {
    const show = (reason: unknown) => setIdleUnavailable(typeof reason === "string" ? reason : null);
    const stop = listen(events.idleStatus, show);
    invoke(commands.getIdleStatus).then(show).catch(() => {});
    return stop;
  }, []);

  // The button that opened a view goes with the view it was on: a keyboard
  // user lands on the way back instead of at the top of the document.
  const area = useRef<HTMLDivElement>(null);
  const shownView = useRef(view);
  useLayoutEffect(() => {
    if (shownView.current === view) return;
    shownView.current = view;
    const active = document.activeElement;
    if (active && active !== document.body && area.current?.contains(active)) return;
    area.current?.querySelector<HTMLElement>(view === "settings" ? ".settings-back" : ".status-gear")?.focus();
  }, [view]);

  // The card's handlers keep their identity from tick to tick, so that what
  // holds only them is skipped by the diff.
  const openSettings = useCallback(() => setView("settings"), []);
  const togglePause = useCallback(() => setIsPaused((paused) => !paused), []);
  const { sounds, activeSoundId } = settings;
  const preview = useCallback(() => {
    playSound(findActiveSound(sounds, activeSoundId)).catch(() => {});
  }, [sounds, activeSoundId]);

  // Present from the start and never moved, so that a screen reader hears every change of it.
  const liveRegion = (
    <div key="announcements" class="visually-hidden" role="status" aria-live="polite">
      {announcement}
    </div>
  );

  return (
    <>
      {isReady ? (
        <div class="app-root">
          <div class="app-area" ref={area}>
            <div class={`app-frame app-frame-${view}`}>
              {view === "tray" ? (
                <StatusCard
                  onOpenSettings={openSettings}
                  idleSeconds={idleSeconds}
                  nags={nags}
                  focusTime={focusTime}
                  isPaused={isPaused}
                  idleUnavailable={idleUnavailable}
                  nagFailure={nagFailure}
                  onPreview={preview}
                  onPause={togglePause}
                />
              ) : (
                <SettingsPanel
                  onBack={() => setView("tray")}
                  settings={settings}
                  onChange={changeSettings}
                  isOffBeat={!isPaused && isOffBeat(idleSeconds, focusTime)}
                />
              )}
            </div>
          </div>
        </div>
      ) : (
        <SplashScreen />
      )}
      {liveRegion}
    </>
  );
}
