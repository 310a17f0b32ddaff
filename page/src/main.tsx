import { render } from "preact";
import { AppRoot } from "./AppRoot";
import { markEmojiSupport } from "./emoji";
import "./page.css";

markEmojiSupport();
render(<AppRoot />, document.getElementById("root")!);
