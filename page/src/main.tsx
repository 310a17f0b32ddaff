import { render } from "preact";
import { AppRoot } from "./AppRoot";
import "./page.css";

render(<AppRoot />, document.getElementById("root")!);
