/**
 * Refuses a drop wherever the page does not take one: a drop the page leaves
 * alone is the engine's to open, and it would open a dropped file in the
 * window in place of the page. (The host refuses that navigation too.)
 */
export function refuseStrayDrops(target: Document = document) {
  for (const type of ["dragover", "drop"] as const)
    target.addEventListener(type, (event) => {
      if (event.defaultPrevented) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = "none";
    });
}
