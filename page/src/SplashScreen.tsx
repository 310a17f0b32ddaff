import { Zap } from "lucide-preact";
import "./tokens.css";
import "./SplashScreen.css";

export function SplashScreen() {
  return (
    <div class="splash">
      <div class="splash-bolt">
        <div class="splash-halo" />
        <Zap size="4rem" color="white" fill="white" />
      </div>
      <h1 class="splash-title">BRRAP!</h1>
      <div class="splash-dots" aria-hidden="true">
        <span />
        <span />
        <span />
      </div>
    </div>
  );
}
