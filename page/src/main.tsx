import { render } from "preact";
import { AppRoot } from "./AppRoot";
import { markEmojiSupport } from "./emoji";
import "./page.css";
import { keepSelectionToFields } from "./selection";

markEmojiSupport();
keepSelectionToFields();
render(<AppRoot />, document.getElementById("root")!);
