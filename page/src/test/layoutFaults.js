// What of the page is cut off or pushed out of sight, as a list of readable
// lines (empty when everything can be seen). One function expression with no
// imports, so the page's tests run it in a browser and the host's tests hand
// it to the real program's web view as it stands.
(function layoutFaults() {
  // Sub-pixel rounding of boxes, not a fault a person sees.
  const slack = 1;
  const faults = [];
  const label = (node) =>
    node.nodeType === Node.TEXT_NODE
      ? `text "${node.textContent.trim().slice(0, 40)}"`
      : [node.tagName.toLowerCase(), ...node.classList].join(".");
  const scrollsVertically = (style) => style.overflowY === "auto" || style.overflowY === "scroll";
  function within(box, outer, vertically, where, node) {
    if (box.left < outer.left - slack || box.right > outer.right + slack)
      faults.push(`${label(node)} is cut at the side of ${where}`);
    if (vertically && (box.top < outer.top - slack || box.bottom > outer.bottom + slack))
      faults.push(`${label(node)} is cut at the top or bottom of ${where}`);
  }
  const paddingBox = (element) => {
    const box = element.getBoundingClientRect();
    const left = box.left + element.clientLeft;
    const top = box.top + element.clientTop;
    return { left, top, right: left + element.clientWidth, bottom: top + element.clientHeight };
  };

  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const isText = node.nodeType === Node.TEXT_NODE;
    if (isText && !node.textContent.trim()) continue;
    const element = isText ? node.parentElement : node;
    let box;
    if (isText) {
      const range = document.createRange();
      range.selectNodeContents(node);
      box = range.getBoundingClientRect();
    } else {
      box = node.getBoundingClientRect();
    }
    if (box.width === 0 && box.height === 0) continue;

    const clippers = [];
    for (let outer = isText ? element : element.parentElement; outer && outer !== document.documentElement; outer = outer.parentElement) {
      const style = getComputedStyle(outer);
      if (style.overflowX !== "visible" || style.overflowY !== "visible") clippers.push([outer, style]);
    }
    // Text for screen readers only, in a box of a pixel that hides it.
    if (clippers.some(([outer]) => outer.getBoundingClientRect().width <= 1 && outer.getBoundingClientRect().height <= 1)) continue;

    // A box is seen when every ancestor that clips it holds it; one that
    // scrolls vertically holds it at the sides only, since scrolling reaches
    // the rest, and so does the window for whatever such an ancestor holds.
    let scrolled = false;
    for (const [outer, style] of clippers) {
      within(box, paddingBox(outer), !scrolled && !scrollsVertically(style), label(outer), node);
      if (scrollsVertically(style)) scrolled = true;
    }
    within(box, { left: 0, top: 0, right: innerWidth, bottom: innerHeight }, !scrolled, "the window", node);
    // Words that run out of their button or tile look as broken as cut ones.
    if (isText && getComputedStyle(element).display !== "inline")
      within(box, element.getBoundingClientRect(), false, `its ${label(element)}`, node);
  }

  for (const element of document.querySelectorAll("*")) {
    const hidesAll = element.clientWidth <= 1;
    if (!hidesAll && getComputedStyle(element).overflowX !== "visible" && element.scrollWidth > element.clientWidth + slack)
      faults.push(`${label(element)} scrolls sideways`);
  }
  if (document.documentElement.scrollWidth > innerWidth + slack) faults.push("the page scrolls sideways");
  return [...new Set(faults)];
})
