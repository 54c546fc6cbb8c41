// Shared look of the studio's controls, so the six tabs read as one panel.

export const sectionLabel = 'block text-[11px] font-bold uppercase tracking-wider text-(--text-secondary)'

export const fieldControl =
  'w-full rounded-lg border border-(--border-color) bg-(--bg-primary) px-3 py-2 text-sm text-(--text-primary) outline-none transition focus:border-(--accent-amber)'

export const choiceBase =
  'flex items-center gap-2 rounded-lg border px-3 py-2 text-left text-xs font-semibold transition disabled:cursor-not-allowed disabled:opacity-60'

export const choiceActive = 'border-[#FF5F1F] bg-[#FF5F1F]/10 text-(--accent-amber)'

export const choiceIdle =
  'border-(--border-color) bg-(--bg-surface) text-(--text-secondary) hover:border-[#FF5F1F]/60 hover:text-(--text-primary)'

export function choiceClass(active: boolean): string {
  return `${choiceBase} ${active ? choiceActive : choiceIdle}`
}

export const linkButton = 'text-[11px] font-semibold text-(--accent-amber) hover:underline'

export const checkboxRow = 'flex cursor-pointer items-center gap-2 text-sm font-medium text-(--text-primary)'

export const checkboxInput = 'h-4 w-4 cursor-pointer accent-[#FF5F1F]'

/** Reads a chosen file as a `data:` URL. */
export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('unreadable picture')))
    reader.onerror = () => reject(reader.error ?? new Error('unreadable picture'))
    reader.readAsDataURL(file)
  })
}

export const PICTURE_READ_FAILED = '⚠️ That picture could not be read. Choose a PNG, JPEG or WebP image.'
