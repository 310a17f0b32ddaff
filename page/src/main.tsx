import { render } from "preact";

render(<h1>Brrap</h1>, document.getElementById("root")!);
