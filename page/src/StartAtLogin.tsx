import { useLayoutEffect, useState } from "preact/hooks";
import { isStartAtLoginEnabled, setStartAtLogin } from "./commands";
import { Switch } from "./Switch";
import "./StartAtLogin.css";

/**
 * Whether the program starts with the desktop session. The host's entry is
 * the only record of it: the switch shows what the host answers each time
 * the panel opens, and a change the host could not make is shown beside it.
 */
export function StartAtLogin() {
  // Off until the host has answered, and while a change is on its way.
  const [enabled, setEnabled] = useState(false);
  const [settled, setSettled] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  // Asked as the panel opens, not after its first paint.
  useLayoutEffect(() => {
    let open = true;
    isStartAtLoginEnabled().then(
      (answer) => open && setEnabled(answer),
      (error) => open && setFailure(String(error)),
    ).finally(() => open && setSettled(true));
    return () => {
      open = false;
    };
  }, []);

  async function flip() {
    const wanted = !enabled;
    setSettled(false);
    try {
      await setStartAtLogin(wanted);
      setEnabled(wanted);
      setFailure(null);
    } catch (error) {
      setFailure(String(error));
    } finally {
      setSettled(true);
    }
  }

  return (
    <section class="settings-section start-at-login">
      <Switch
        label="Start at login"
        on={enabled}
        onFlip={flip}
        disabled={!settled}
        describedBy={failure ? "start-at-login-failure" : undefined}
      />
      {failure && (
        <p id="start-at-login-failure" class="start-at-login-failure" role="alert">
          {failure}
        </p>
      )}
    </section>
  );
}
