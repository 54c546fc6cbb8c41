// State shared by the sign-in and sign-up pages: the submit in progress, the
// hand-off to Google's consent page and the one failure line both show.
import { ref, type Ref } from 'vue'
import { browserNavigation } from '@/lib/browserNavigation'
import { useAuthStore } from '@/stores/auth'

export interface AccountsForm {
  busy: Ref<boolean>
  connecting: Ref<boolean>
  error: Ref<string>
  /** Runs one submit with the failure line cleared; a second one while it runs is ignored. */
  submitWith(action: () => Promise<void>): Promise<void>
  /** Leaves for the consent page, or shows `googleFailure` when there is no address to go to. */
  continueWithGoogle(): Promise<void>
}

export function useAccountsForm(googleFailure: string): AccountsForm {
  const auth = useAuthStore()
  const busy = ref(false)
  const connecting = ref(false)
  const error = ref('')

  async function submitWith(action: () => Promise<void>): Promise<void> {
    // The disabled button already blocks a second submit; Enter in a field could still reach here.
    if (busy.value) return
    busy.value = true
    error.value = ''
    try {
      await action()
    } finally {
      busy.value = false
    }
  }

  async function continueWithGoogle(): Promise<void> {
    connecting.value = true
    const url = await auth.getGoogleOAuthUrl()
    if (url) {
      // The web UI is left for the consent page; the button stays in its busy state meanwhile.
      browserNavigation.assign(url)
      // The desktop app shows the consent page in the system browser and this
      // page stays: once the user is back in the window without having
      // finished there, the button is free for another try.
      window.addEventListener('focus', () => (connecting.value = false), { once: true })
      return
    }
    error.value = googleFailure
    connecting.value = false
  }

  return { busy, connecting, error, submitWith, continueWithGoogle }
}
