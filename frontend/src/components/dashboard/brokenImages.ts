// Pictures on outside hosts (thumbnails, avatars) may fail to load (offline, a
// removed video). A view remembers the addresses that failed and shows its
// placeholder for them instead of the browser's broken-image mark.
import { ref, type Ref } from 'vue'

export function useBrokenImages(): { broken: Ref<ReadonlySet<string>>; markBroken: (url: string) => void } {
  const broken = ref<ReadonlySet<string>>(new Set())
  // A new set each time, so the views that read it update.
  const markBroken = (url: string) => {
    broken.value = new Set(broken.value).add(url)
  }
  return { broken, markBroken }
}
