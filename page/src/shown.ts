import { useCallback, useLayoutEffect, useRef, useState } from "preact/hooks";

export type Setter<T> = (update: T | ((current: T) => T)) => void;

/**
 * A value that changes while no one may see it, as the loop's figures do
 * each second in a window closed to the tray: the setter keeps it current
 * at once (a functional update grows from the latest value, rendered or
 * not), and the page renders it only while it is shown, and once, with the
 * value of that moment, when it is shown again. A render of a hidden page
 * would still run the whole tree's diff in the engine's interpreter.
 */
export function useShownState<T>(initial: T): [T, Setter<T>] {
  const latest = useRef(initial);
  const [shown, setShown] = useState(initial);
  const set = useCallback<Setter<T>>((update) => {
    latest.current = update instanceof Function ? update(latest.current) : update;
    if (!document.hidden) setShown(latest.current);
  }, []);
  useLayoutEffect(() => {
    const show = () => {
      if (!document.hidden) setShown(latest.current);
    };
    document.addEventListener("visibilitychange", show);
    return () => document.removeEventListener("visibilitychange", show);
  }, []);
  return [shown, set];
}
