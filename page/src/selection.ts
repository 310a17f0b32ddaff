/**
 * Keeps a drag or a click over the window's words from selecting them, as in
 * a native window, while fields and failure messages (which a user may copy
 * into a report) stay selectable. Done in script and not by `user-select:
 * none`: WebKit answers a screen reader's reading of text that cannot be
 * selected with offsets outside that text, and its page process has ended
 * on them.
 */
export function keepSelectionToFields(target: Document = document) {
  target.addEventListener("selectstart", (event) => {
    const node = event.target as Node | null;
    const element = node instanceof Element ? node : node?.parentElement;
    if (!element?.closest("input, textarea, [role='alert']")) event.preventDefault();
  });
}
