// An icon drawing as a CSS mask image: the element's background (the current
// text colour) shows through the icon's strokes. The drawing never becomes part
// of the page's markup, so an answer from an icon service cannot inject HTML.

/** The SVG document of an icon body, as a `url()` for `mask-image`. */
export function iconMaskUrl(body: string, width = 24, height = 24): string {
  // The mask uses the drawing's alpha; any opaque colour will do for the strokes.
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${width} ${height}" width="${width}" height="${height}">${body.replace(/currentColor/g, '#000')}</svg>`
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`
}
