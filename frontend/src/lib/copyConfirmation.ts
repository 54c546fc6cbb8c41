// Copying a text to the clipboard from a component, with a short-lived
// "copied" flag for the button's confirmation. A refused clipboard only logs:
// the button simply does not confirm.
import { onBeforeUnmount, ref, type Ref } from 'vue'

export const COPY_FAILED_CONSOLE = 'Failed to copy script:'

export interface CopyConfirmation {
  /** True for `confirmMs` after the clipboard has taken the text. */
  copied: Ref<boolean>
  copy: (text: string) => Promise<void>
}

/** For use in a component's setup: the flag's timer ends with the component. */
export function useCopyConfirmation(confirmMs: number): CopyConfirmation {
  const copied = ref(false)
  let timer: ReturnType<typeof setTimeout> | undefined
  let alive = true
  onBeforeUnmount(() => {
    alive = false
    clearTimeout(timer)
  })

  async function copy(text: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(text)
      if (!alive) return
      copied.value = true
      clearTimeout(timer)
      timer = setTimeout(() => (copied.value = false), confirmMs)
    } catch (error) {
      console.error(COPY_FAILED_CONSOLE, error)
    }
  }

  return { copied, copy }
}
