import { Flame, Ghost } from "lucide-preact";
import type { ComponentChildren } from "preact";
import "./emoji.css";

// The page's own emoji and the plain symbol each falls back to.
const plainSymbols: Record<string, () => ComponentChildren> = {
  "🔥": () => <Flame size="1em" />,
  "👽": () => <Ghost size="1em" />,
};

// A code point no font draws: what a missing glyph looks like here.
const missing = "\u{10FFFD}";

function pixels(text: string, font: string): string | null {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 48;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) return null;
  context.font = `32px ${font}`;
  context.textBaseline = "top";
  context.fillText(text, 4, 4);
  return context.getImageData(0, 0, canvas.width, canvas.height).data.join();
}

/** Whether `text` comes out as more than the empty box of a missing glyph. */
export function canDraw(text: string, font = getComputedStyle(document.body).fontFamily): boolean {
  const drawn = pixels(text, font);
  // Without a canvas nothing can be told, and the page is left as it is.
  return drawn === null || drawn !== pixels(missing, font);
}

/** Marks the document, once at start, with whether its emoji can be drawn. */
export function markEmojiSupport(root: HTMLElement = document.documentElement) {
  root.dataset.emoji = Object.keys(plainSymbols).every((emoji) => canDraw(emoji)) ? "colour" : "plain";
}

/** `text` as a screen reader should say it: without emoji, which it reads by their names ("alien"). */
export function withoutEmoji(text: string): string {
  return text.replace(/\p{Extended_Pictographic}\uFE0F?/gu, "").replace(/\s+/g, " ").trim();
}

/** `text` with each of the page's emoji drawn so that it falls back to its plain symbol. */
export function withPlainSymbols(text: string): ComponentChildren {
  const emoji = Object.keys(plainSymbols);
  const parts = text.split(new RegExp(`(${emoji.join("|")})`, "u"));
  if (parts.length === 1) return text;
  return parts.map((part, i) =>
    emoji.includes(part) ? (
      <span class="emoji" key={i}>
        <span class="emoji-glyph">{part}</span>
        <span class="emoji-plain" aria-hidden="true">
          {plainSymbols[part]()}
        </span>
      </span>
    ) : (
      part
    ),
  );
}
