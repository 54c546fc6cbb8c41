export declare const FONTS_CSS_PATH: string
export declare const FACES: { family: string; pkg: string; styles: string[]; subsets: string[] }[]
export declare const FALLBACKS: Record<
  string,
  { ascent: number; descent: number; locals: Record<string, { names: string[]; sizeAdjust: number }> }
>
export declare function fallbackFamilies(family: string): string[]
export declare function generateFontsCss(): string
