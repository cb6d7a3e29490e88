// Questions that stores put to the user through the shared confirmation dialog, one at a time.
// The layout shows the first waiting question; the asker gets the answer the user gave.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'

export type Answer = 'confirm' | 'alternate' | 'cancel'

export interface Question {
  // Message keys and their values; the dialog looks them up in the interface language.
  title: string
  message: string
  params?: Record<string, string>
  confirmLabel?: string
  alternateLabel?: string
  // The choice Enter makes and the focus starts on; the one that loses nothing.
  defaultAnswer?: Answer
}

interface Waiting extends Question {
  resolve: (answer: Answer) => void
}

export const useQuestionsStore = defineStore('questions', () => {
  const waiting = ref<Waiting[]>([])
  const current = computed(() => waiting.value[0] ?? null)

  function ask(question: Question): Promise<Answer> {
    return new Promise((resolve) => waiting.value.push({ ...question, resolve }))
  }

  function answer(choice: Answer) {
    const first = waiting.value.shift()
    first?.resolve(choice)
  }

  return { waiting, current, ask, answer }
})
