// The download's file name, made from the video's title.

/**
 * Lower case; every run of characters other than a–z and 0–9 becomes "-"; one
 * leading and one trailing "-" go; at most 40 characters; then "-1280x720.png".
 */
export function thumbnailFileName(title: string): string {
  let base = title.toLowerCase().replace(/[^a-z0-9]+/g, '-')
  if (base.startsWith('-')) base = base.slice(1)
  if (base.endsWith('-')) base = base.slice(0, -1)
  return `${base.slice(0, 40)}-1280x720.png`
}

/** The title the download is named from: the video's, else the overlay text, else a fixed name. */
export function downloadTitle(videoTitle: string | undefined, titleOverlay: string): string {
  if (videoTitle) return videoTitle
  if (titleOverlay) return titleOverlay
  return 'moonbrick-thumbnail'
}

/** Saves the canvas as a PNG through a temporary download link, clicked once. */
export function downloadCanvasPng(canvas: HTMLCanvasElement, fileName: string, doc: Document = document): void {
  const link = doc.createElement('a')
  link.href = canvas.toDataURL('image/png')
  link.download = fileName
  link.style.display = 'none'
  doc.body.appendChild(link)
  link.click()
  link.remove()
}
