import { render } from "preact";
import { AppRoot } from "./AppRoot";
import { refuseStrayDrops } from "./drops";
import { markEmojiSupport } from "./emoji";
import "./page.css";
import { keepSelectionToFields } from "./selection";

markEmojiSupport();
keepSelectionToFields();
refuseStrayDrops();
render(<AppRoot />, document.getElementById("root")!);
